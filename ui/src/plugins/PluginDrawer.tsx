import { Button, Drawer } from 'antd';
import { EllipsisVertical, ExternalLink } from 'lucide-react';
import { RegionBoundary } from '../frame/RegionBoundary';
import { PluginView } from './PluginView';
import { openPluginWindow } from './pluginWindow';
import { pluginWebview } from './records';
import { type Plugin, isConnected } from './types';

export interface PluginDrawerProps {
  open: boolean;
  plugin: Plugin | null;
  onClose(): void;
  onConnected(pluginId: string): void;
}

// One plugin's details on the right, with the button its release asks for; a connected plugin
// with a page of its own can open it in a window.
export function PluginDrawer({ open, plugin, onClose, onConnected }: PluginDrawerProps) {
  const withWindow = plugin && isConnected(plugin) && pluginWebview(plugin);
  return (
    <Drawer
      open={open}
      onClose={onClose}
      placement="right"
      rootClassName="plugin-drawer"
      title={plugin ? `${plugin.name} by ${plugin.publisher}` : 'Plugin details'}
      styles={{
        header: { padding: '12px 16px' },
        body: {
          padding: 0,
          height: '100%',
          display: 'flex',
          flexDirection: 'column',
          overflow: 'hidden',
        },
      }}
      extra={
        withWindow ? (
          <span className="plugin-drawer-extra">
            {/* Small buttons stand within the title's line: the header keeps its height
                when they appear. */}
            <Button
              type="link"
              size="small"
              aria-label="More"
              icon={<EllipsisVertical size={16} />}
            />
            <Button
              type="link"
              size="small"
              aria-label="Open in a window"
              icon={<ExternalLink size={16} />}
              onClick={() => void openPluginWindow(plugin).catch(() => {})}
            />
          </span>
        ) : null
      }
    >
      {plugin ? (
        <RegionBoundary region="plugin details" resetKey={plugin}>
          <PluginView {...plugin} onConnected={onConnected} />
        </RegionBoundary>
      ) : (
        <p>Загрузка...</p>
      )}
    </Drawer>
  );
}
