import { invoke } from '../shell';
import { pageAddress } from './addresses';
import { pluginWebview } from './records';
import type { Plugin } from './types';

// Opens the plugin's page in a window of its own, labelled "plugin-" + id, with the webview
// settings as the window's options. That window gets the token but no channel to this page. The
// outcome is not shown: a second window with the same label is refused by the shell.
export async function openPluginWindow(plugin: Plugin): Promise<void> {
  const webview = pluginWebview(plugin);
  if (!webview) return;
  const token = await invoke<string>('get_access_token');
  const url = pageAddress(webview.url, [['token', String(token)]]);
  if (url === null) return;
  const label = `plugin-${plugin.id}`;
  invoke('plugin:webview|create_webview_window', {
    options: { ...webview, url, label },
  }).catch(() => {});
}
