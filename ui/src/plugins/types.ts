// A plugin as the server describes it; the native side passes it through unchanged. The page
// reads only these members.
export interface ConnectServer {
  name: string;
  logo?: string | null;
}

export interface ConnectParams {
  url: string;
  clientId: string;
  redirectUri: string;
  scope: string[];
  server: ConnectServer;
}

// The plugin's own page and the further options of its separate window.
export interface WebviewSettings {
  url: string;
  [option: string]: unknown;
}

// Only what the server always sends is required; the release and its settings are read through
// records.ts, which leaves out what a malformed record lacks.
export interface Plugin {
  id: string;
  name: string;
  publisher: string;
  info: string;
  connection?: { isEnabled?: boolean } | null;
  release?: {
    id?: number | string;
    version?: string;
    settings?: {
      connect?: { mode?: string; params?: ConnectParams | Record<string, unknown> };
      webview?: WebviewSettings;
    } | null;
  } | null;
}

export function isConnected(plugin: Pick<Plugin, 'connection'>): boolean {
  return plugin.connection !== undefined && plugin.connection !== null;
}

