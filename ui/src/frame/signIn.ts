import { type Settings, settings } from '../settings';
import { openUrl } from './openUrl';

// The sign-in server's authorization request. The keys stand in this order and only the redirect
// URI is encoded: the sign-in server reads them as they are.
export function signInUrl(s: Pick<Settings, 'signInHost' | 'webHost' | 'oauthClientId'>, state: string): string {
  return (
    'https://' +
    s.signInHost +
    '/?response_type=code&client_id=' +
    s.oauthClientId +
    '&redirect_uri=' +
    encodeURIComponent('https://' + s.webHost + '/auth') +
    '&scope=id:profile&state=' +
    state
  );
}

// Opens the sign-in in the default browser. The state is fresh each time and never checked later:
// the sign-in comes back only through the program's own deep link.
export function openSignIn(): Promise<void> {
  return openUrl(signInUrl(settings, crypto.randomUUID()));
}
