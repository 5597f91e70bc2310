import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { openSignIn, signInUrl } from './signIn';

describe('the sign-in URL', () => {
  it.each([
    [
      { signInHost: 'id.example.com', webHost: 'www.example.com', oauthClientId: '0b3c8f1e-7d2a-4c5b-9e1f-2a3b4c5d6e7f' },
      'abc',
      'https://id.example.com/?response_type=code&client_id=0b3c8f1e-7d2a-4c5b-9e1f-2a3b4c5d6e7f' +
        '&redirect_uri=https%3A%2F%2Fwww.example.com%2Fauth&scope=id:profile&state=abc',
    ],
    [
      // Hosts with ports; only the redirect URI is encoded, the scope's colon stays.
      { signInHost: 'localhost:47803', webHost: 'localhost:47804', oauthClientId: 'id' },
      '1-2',
      'https://localhost:47803/?response_type=code&client_id=id' +
        '&redirect_uri=https%3A%2F%2Flocalhost%3A47804%2Fauth&scope=id:profile&state=1-2',
    ],
  ])('%o', (s, state, expected) => {
    const url = signInUrl(s, state);
    expect(url).toBe(expected);
    expect([...new URL(url).searchParams.keys()]).toEqual([
      'response_type',
      'client_id',
      'redirect_uri',
      'scope',
      'state',
    ]);
  });
});

describe('openSignIn', () => {
  afterEach(() => vi.restoreAllMocks());

  it('opens the URL with a fresh random state each time', async () => {
    const shell = installFakeShell({ 'plugin:opener|open_url': null });
    await openSignIn();
    await openSignIn();
    const urls = shell.calls('plugin:opener|open_url').map((a) => new URL(a.url as string));
    const states = urls.map((u) => u.searchParams.get('state'));
    expect(states[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(states[1]).not.toBe(states[0]);
  });
});
