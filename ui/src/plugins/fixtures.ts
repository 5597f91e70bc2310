import type { Plugin } from './types';

// A plugin record as the server sends it, with the parts a test changes given as overrides.
export function plugin(
  id: string,
  mode = 'connect',
  more: Partial<Plugin> & { webviewUrl?: string | null } = {},
): Plugin {
  const { webviewUrl = `https://plugins.example/${id}/?a=1`, ...rest } = more;
  return {
    id,
    name: `Name ${id}`,
    publisher: `Maker ${id}`,
    info: `<h1>About ${id}</h1><p>Text of ${id}</p>`,
    connection: null,
    release: {
      id: 7,
      version: '1.2.3',
      settings: {
        connect: {
          mode,
          params: {
            url: 'https://auth.example/?client_id={clientId}&redirect_uri={redirectUri}&scope={scope}&state={state}',
            clientId: 'plugin-client',
            redirectUri: 'https://auth.example/back',
            scope: ['a', 'b'],
            server: { name: 'AuthServer', logo: 'data:image/png;base64,AA==' },
          },
        },
        ...(webviewUrl === null ? {} : { webview: { url: webviewUrl, width: 900, title: 'T' } }),
      },
    },
    ...rest,
  };
}
