// The plugin panel: installed plugins and the marketplace, with the plugin drawer.
export function PluginsPanel() {
  return <div className="main-plugins" />;
}
