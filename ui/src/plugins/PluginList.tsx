import { Button, Empty, Skeleton, Switch } from 'antd';
import { Ellipsis } from 'lucide-react';
import type { Plugin } from './types';

const PLACEHOLDER_KEYS = ['1', '2', '3', '4', '5'];

// The rows of one tab. The switch only shows whether the plugin is enabled: turning plugins on
// and off is not offered here, so it has no handler.
export function PluginList({
  plugins,
  loading,
  openPlugin,
}: {
  plugins: Plugin[];
  loading: boolean;
  openPlugin(plugin: Plugin): void;
}) {
  if (loading) {
    return (
      <div className="main-news-list">
        {PLACEHOLDER_KEYS.map((key) => (
          <div key={key} className="main-news-card plugin-row" data-testid="plugin-placeholder">
            <Skeleton.Input active block />
          </div>
        ))}
      </div>
    );
  }
  if (plugins.length === 0) {
    return (
      <div className="main-news-list">
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} />
      </div>
    );
  }
  return (
    <div className="main-news-list">
      {plugins.map((plugin) => (
        <div
          key={plugin.id}
          className="main-news-card plugin-row"
          data-testid="plugin-row"
          data-plugin-id={plugin.id}
        >
          <span className="plugin-row-start">
            <Switch
              checked={plugin.connection?.isEnabled === true}
              checkedChildren="On"
              unCheckedChildren="Off"
            />
            <span style={{ marginLeft: '0.5rem' }}>{plugin.name}</span>
          </span>
          <Button
            type="link"
            aria-label={`Open ${plugin.name}`}
            icon={<Ellipsis size={16} />}
            onClick={() => openPlugin(plugin)}
          />
        </div>
      ))}
    </div>
  );
}
