import { Button, Drawer, Tabs } from 'antd';
import { EllipsisVertical, ExternalLink } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { notify } from '../frame/notify';
import { invoke } from '../shell';
import { PluginList } from './PluginList';
import { PluginView } from './PluginView';
import { openPluginWindow } from './pluginWindow';
import { type Plugin, isConnected } from './types';
import './plugins.css';

function asList(answer: unknown): Plugin[] {
  return Array.isArray(answer) ? (answer as Plugin[]) : [];
}

// The plugin panel: installed plugins and the marketplace, and one plugin's details in a drawer.
// Nothing is kept beyond the running page.
export function PluginsPanel() {
  const [installed, setInstalled] = useState<Plugin[]>([]);
  const [marketplace, setMarketplace] = useState<Plugin[]>([]);
  const [installedLoading, setInstalledLoading] = useState(false);
  const [marketplaceLoading, setMarketplaceLoading] = useState(false);
  const [drawer, setDrawer] = useState<{ open: boolean; plugin: Plugin | null }>({
    open: false,
    plugin: null,
  });
  // The plugin the drawer shows now, for answers that come back after the user moved on.
  const shown = useRef<string | null>(null);
  shown.current = drawer.open && drawer.plugin ? drawer.plugin.id : null;

  // Both lists at once; each settles on its own and keeps its rows when it fails.
  const refresh = useCallback(() => {
    setInstalledLoading(true);
    setMarketplaceLoading(true);
    invoke('get_installed_plugins')
      .then(
        (answer) => setInstalled(asList(answer)),
        (error) => notify('error', `Cannot fetch installed plugins: ${String(error)}`),
      )
      .finally(() => setInstalledLoading(false));
    invoke('get_marketplace_plugins')
      .then(
        (answer) => setMarketplace(asList(answer)),
        (error) => notify('warning', `Cannot fetch plugins in marketplace: ${String(error)}`),
      )
      .finally(() => setMarketplaceLoading(false));
  }, []);

  useEffect(() => refresh(), [refresh]);

  const openPlugin = useCallback((row: Plugin) => {
    invoke<Plugin | null>('get_plugin_data', { id: row.id }).then(
      (plugin) => setDrawer({ open: true, plugin }),
      () => {},
    );
  }, []);

  const onConnected = useCallback(
    (pluginId: string) => {
      refresh();
      invoke<Plugin | null>('get_plugin_data', { id: pluginId }).then(
        (plugin) => {
          // A drawer closed meanwhile stays closed and empty, and one that shows another plugin
          // by now keeps it.
          if (shown.current === pluginId) setDrawer({ open: true, plugin });
        },
        () => {},
      );
    },
    [refresh],
  );

  const close = () => setDrawer({ open: false, plugin: null });
  const plugin = drawer.plugin;
  const withWindow = plugin && isConnected(plugin) && plugin.release?.settings?.webview;

  return (
    <div className="main-plugins">
      <div className="main-plugins-head">
        <Tabs
          type="card"
          className="main-plugins-tabs"
          defaultActiveKey="installed"
          items={[
            {
              key: 'installed',
              label: 'Installed plugins',
              children: (
                <PluginList plugins={installed} loading={installedLoading} openPlugin={openPlugin} />
              ),
            },
            {
              key: 'marketplace',
              label: 'Marketplace',
              children: (
                <PluginList
                  plugins={marketplace}
                  loading={marketplaceLoading}
                  openPlugin={openPlugin}
                />
              ),
            },
          ]}
        />
      </div>
      <Drawer
        open={drawer.open}
        onClose={close}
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
        {plugin ? <PluginView {...plugin} onConnected={onConnected} /> : <p>Загрузка...</p>}
      </Drawer>
    </div>
  );
}
