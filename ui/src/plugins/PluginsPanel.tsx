import { Tabs } from 'antd';
import { Suspense, lazy, useCallback, useEffect, useRef, useState } from 'react';
import { notify } from '../frame/notify';
import { RegionBoundary } from '../frame/RegionBoundary';
import { invoke } from '../shell';
import { PluginList } from './PluginList';
import { asPlugin } from './records';
import type { Plugin } from './types';
import './plugins.css';

// Not in the first picture: the drawer and the plugin view load when a plugin is first opened.
const PluginDrawer = lazy(() => import('./PluginDrawer').then((m) => ({ default: m.PluginDrawer })));

// The server's records pass through unchanged: an entry that is not a record is no row.
function asList(answer: unknown): Plugin[] {
  if (!Array.isArray(answer)) return [];
  return answer.map(asPlugin).filter((plugin) => plugin !== null);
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
    invoke('get_plugin_data', { id: row.id }).then(
      (plugin) => setDrawer({ open: true, plugin: asPlugin(plugin) }),
      () => {},
    );
  }, []);

  const onConnected = useCallback(
    (pluginId: string) => {
      refresh();
      invoke('get_plugin_data', { id: pluginId }).then(
        (plugin) => {
          // A drawer closed meanwhile stays closed and empty, and one that shows another plugin
          // by now keeps it.
          if (shown.current === pluginId) setDrawer({ open: true, plugin: asPlugin(plugin) });
        },
        () => {},
      );
    },
    [refresh],
  );

  const close = () => setDrawer({ open: false, plugin: null });
  const plugin = drawer.plugin;
  // Made when it first opens, then kept for its closing and later openings.
  const drawerMade = useRef(false);
  drawerMade.current ||= drawer.open;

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
                <RegionBoundary region="installed plugins list" resetKey={installed}>
                  <PluginList
                    plugins={installed}
                    loading={installedLoading}
                    openPlugin={openPlugin}
                  />
                </RegionBoundary>
              ),
            },
            {
              key: 'marketplace',
              label: 'Marketplace',
              children: (
                <RegionBoundary region="marketplace list" resetKey={marketplace}>
                  <PluginList
                    plugins={marketplace}
                    loading={marketplaceLoading}
                    openPlugin={openPlugin}
                  />
                </RegionBoundary>
              ),
            },
          ]}
        />
      </div>
      {drawerMade.current && (
        <Suspense fallback={null}>
          <PluginDrawer
            open={drawer.open}
            plugin={plugin}
            onClose={close}
            onConnected={onConnected}
          />
        </Suspense>
      )}
    </div>
  );
}
