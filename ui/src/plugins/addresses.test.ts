import { describe, expect, it } from 'vitest';
import { encodeConnectState, fillAuthorizationUrl, pageAddress } from './addresses';

const decode = (encoded: string) => atob(encoded);

describe('encodeConnectState', () => {
  it.each([
    [
      'members in their order, a number release id stays a number',
      { userId: 'u-1', clientId: 'c-1', releaseId: 101, pluginId: 'p', server: 'calendra' },
      '{"server":"calendra","pluginId":"p","releaseId":101,"clientId":"c-1","userId":"u-1"}',
    ],
    [
      'a text release id stays text',
      { server: 's', pluginId: 'p', releaseId: '7', clientId: 'c', userId: 'u' },
      '{"server":"s","pluginId":"p","releaseId":"7","clientId":"c","userId":"u"}',
    ],
    [
      'an absent member is left out, null is kept',
      { server: 's', pluginId: 'p', releaseId: null, clientId: 'c', userId: undefined },
      '{"server":"s","pluginId":"p","releaseId":null,"clientId":"c"}',
    ],
    [
      'Latin-1 characters are one byte each; quotes and backslashes escaped',
      { server: 'café', pluginId: 'a"b\\c', releaseId: 1, clientId: 'c', userId: 'u' },
      '{"server":"café","pluginId":"a\\"b\\\\c","releaseId":1,"clientId":"c","userId":"u"}',
    ],
  ])('%s', (_, state, json) => {
    const encoded = encodeConnectState(state as never);
    expect(decode(encoded)).toBe(json);
    expect(encoded).toMatch(/^[A-Za-z0-9+/]+={0,2}$/);
  });

  it.each([['Ā (U+0100)', 'Ā'], ['Cyrillic', 'Календарь'], ['an emoji', '📅']])(
    'refuses a character above U+00FF: %s',
    (_, name) => {
      expect(() =>
        encodeConnectState({ server: name, pluginId: 'p', releaseId: 1, clientId: 'c', userId: 'u' }),
      ).toThrow(RangeError);
    },
  );
});

describe('fillAuthorizationUrl', () => {
  const values = { clientId: 'cid', redirectUri: 'https://r/x?y=1', scope: ['a', 'b'], state: 'S=' };
  it.each([
    [
      'every placeholder filled as given, scope joined with %20',
      'https://a/?c={clientId}&r={redirectUri}&s={scope}&st={state}',
      'https://a/?c=cid&r=https://r/x?y=1&s=a%20b&st=S=',
    ],
    ['"{state}" twice: the first only', 'https://a/?s={state}&t={state}', 'https://a/?s=S=&t={state}'],
    ['no "{scope}": opened without scope', 'https://a/?c={clientId}', 'https://a/?c=cid'],
    ['"$" in a value is taken literally', 'https://a/?c={clientId}', 'https://a/?c=$&$1', { clientId: '$&$1' }],
  ])('%s', (_, template, url, override: Partial<typeof values> = {}) => {
    expect(fillAuthorizationUrl(template, { ...values, ...override })).toBe(url);
  });

  it('inserts an empty scope list as nothing', () => {
    expect(fillAuthorizationUrl('x{scope}y', { ...values, scope: [] })).toBe('xy');
  });
});

describe('pageAddress', () => {
  const both: Array<[string, string]> = [
    ['token', 'T k'],
    ['clientId', 'C'],
  ];
  it.each([
    ['keys appended in order', 'https://p.example/page', 'https://p.example/page?token=T+k&clientId=C'],
    [
      'an existing token replaced in place, its later pairs removed, other keys kept',
      'https://p.example/?a=1&token=old&b=2&token=again#top',
      'https://p.example/?a=1&token=T+k&b=2&clientId=C#top',
    ],
    ['a relative url does not parse', '/plugin-pages/x/', null],
    ['not a url at all', 'not a url', null],
  ])('%s', (_, url, expected) => {
    expect(pageAddress(url, both)).toBe(expected);
  });

  it('gives the separate window the token only', () => {
    expect(pageAddress('https://p.example/?clientId=keep', [['token', 't']])).toBe(
      'https://p.example/?clientId=keep&token=t',
    );
  });
});
