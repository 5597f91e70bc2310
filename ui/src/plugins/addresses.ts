// The addresses the plugin view builds: the authorization URL with its encoded state, and the
// plugin page's address for the embedded frame and for the separate window.

// The "state" of an authorization URL: these members in this order. The native side only ever
// gets the plugin id back, so the page keeps no copy of it.
export interface ConnectState {
  server: string;
  pluginId: string;
  releaseId: unknown;
  clientId: unknown;
  userId: unknown;
}

// Compact JSON, each of its characters taken as one byte, in standard Base64. A member whose
// value is absent (undefined) is left out; null stays null. Throws when a character is above
// U+00FF, which cannot be a byte.
export function encodeConnectState(state: ConnectState): string {
  const ordered = {
    server: state.server,
    pluginId: state.pluginId,
    releaseId: state.releaseId,
    clientId: state.clientId,
    userId: state.userId,
  };
  const text = JSON.stringify(ordered);
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) > 0xff) {
      throw new RangeError('the connect state holds a character above U+00FF');
    }
  }
  return btoa(text);
}

export interface AuthorizationValues {
  clientId: string;
  redirectUri: string;
  scope: string[];
  state: string;
}

// Fills the first occurrence of each placeholder, as given (no percent-encoding: the plugin's
// server wrote its template for exactly these values). A replacer function keeps "$" in a value
// from being read as a replacement pattern.
export function fillAuthorizationUrl(template: string, values: AuthorizationValues): string {
  const pairs: Array<[string, string]> = [
    ['{clientId}', values.clientId],
    ['{redirectUri}', values.redirectUri],
    ['{scope}', values.scope.join('%20')],
    ['{state}', values.state],
  ];
  return pairs.reduce((url, [placeholder, value]) => url.replace(placeholder, () => value), template);
}

// The plugin page's address with its query keys set by the URL standard's rules: the first pair
// of a key takes the value, later pairs of it go, a missing key is appended. Null when the url is
// not an absolute URL.
export function pageAddress(url: string, query: Array<[string, string]>): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  for (const [key, value] of query) parsed.searchParams.set(key, value);
  return parsed.href;
}
