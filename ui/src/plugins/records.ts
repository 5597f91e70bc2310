// Reading the server's plugin records, which the native side passes through unchanged: what a
// malformed record lacks is left out of the view instead of failing it.
import type { ConnectParams, Plugin, WebviewSettings } from './types';

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// A record, or null for anything else (null, a text, a list).
export function asPlugin(value: unknown): Plugin | null {
  return isRecord(value) ? (value as unknown as Plugin) : null;
}

// The connect button a not-connected plugin shows, with what its flow needs; null shows none: an
// unknown mode, or settings that lack what the flow cannot do without.
export type ConnectChoice =
  | { mode: 'authorization'; params: ConnectParams }
  | { mode: 'install'; version: string }
  | { mode: 'connect'; releaseId: string };

export function connectChoice(plugin: Plugin): ConnectChoice | null {
  const release = isRecord(plugin.release) ? plugin.release : null;
  const settings = isRecord(release?.settings) ? release.settings : null;
  const connect = isRecord(settings?.connect) ? settings.connect : null;
  switch (connect?.mode) {
    case 'authorization': {
      const params = authorizationParams(connect.params);
      return params ? { mode: 'authorization', params } : null;
    }
    case 'install':
      return { mode: 'install', version: typeof release?.version === 'string' ? release.version : '' };
    case 'connect': {
      const id = release?.id;
      return typeof id === 'string' || typeof id === 'number'
        ? { mode: 'connect', releaseId: String(id) }
        : null;
    }
    default:
      return null;
  }
}

// The authorization's settings when the URL can be built from them: the template, the client id,
// the redirect URI and the server's name as texts, the scope a list of texts or absent.
function authorizationParams(value: unknown): ConnectParams | null {
  if (!isRecord(value)) return null;
  const { url, clientId, redirectUri, scope, server } = value;
  if (typeof url !== 'string' || typeof clientId !== 'string' || typeof redirectUri !== 'string')
    return null;
  if (!isRecord(server) || typeof server.name !== 'string') return null;
  if (scope !== undefined && !(Array.isArray(scope) && scope.every((s) => typeof s === 'string')))
    return null;
  const logo = typeof server.logo === 'string' ? server.logo : null;
  return { url, clientId, redirectUri, scope: scope ?? [], server: { name: server.name, logo } };
}

// The settings of the plugin's own page, or null when the record has none.
export function pluginWebview(plugin: Plugin): WebviewSettings | null {
  const release = isRecord(plugin.release) ? plugin.release : null;
  const settings = isRecord(release?.settings) ? release.settings : null;
  return isRecord(settings?.webview) ? (settings.webview as WebviewSettings) : null;
}
