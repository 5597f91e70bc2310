import { describe, expect, it } from 'vitest';
import { plugin } from './fixtures';
import { asPlugin, connectChoice, pluginWebview } from './records';
import type { Plugin } from './types';

// The fixture's record with its release replaced by `release` (any shape the server might send).
const withRelease = (mode: string, release: unknown): Plugin => ({
  ...plugin('p', mode),
  release: release as Plugin['release'],
});
const withParams = (params: unknown) =>
  withRelease('authorization', { id: 7, settings: { connect: { mode: 'authorization', params } } });
const goodParams = plugin('p').release!.settings!.connect!.params as Record<string, unknown>;

describe('connectChoice', () => {
  it.each<[string, Plugin, ReturnType<typeof connectChoice>]>([
    ['install with its version', plugin('p', 'install'), { mode: 'install', version: '1.2.3' }],
    ['install without a version', withRelease('install', { settings: { connect: { mode: 'install' } } }), { mode: 'install', version: '' }],
    ['connect with a numeric release id, as text', plugin('p', 'connect'), { mode: 'connect', releaseId: '7' }],
    ['connect without a release id', withRelease('connect', { settings: { connect: { mode: 'connect' } } }), null],
    ['no release', withRelease('install', undefined), null],
    ['a null release', withRelease('install', null), null],
    ['a release that is a text', withRelease('install', 'v1'), null],
    ['no settings', withRelease('install', { id: 7 }), null],
    ['no connect part', withRelease('install', { id: 7, settings: {} }), null],
    ['a connect part that is a list', withRelease('install', { id: 7, settings: { connect: ['install'] } }), null],
    ['authorization without params', withParams(undefined), null],
    ['authorization with null params', withParams(null), null],
    ['authorization without a server', withParams({ ...goodParams, server: undefined }), null],
    ['authorization with a server name that is not a text', withParams({ ...goodParams, server: { name: 5 } }), null],
    ['authorization without a url template', withParams({ ...goodParams, url: undefined }), null],
    ['authorization with a scope that is a text', withParams({ ...goodParams, scope: 'a b' }), null],
  ])('%s', (_, record, choice) => {
    expect(connectChoice(record)).toEqual(choice);
  });

  it('hands the authorization its settings, an absent scope as none and an absent logo as null', () => {
    const choice = connectChoice(withParams({ ...goodParams, scope: undefined, server: { name: 'S' } }));
    expect(choice).toEqual({
      mode: 'authorization',
      params: { ...goodParams, scope: [], server: { name: 'S', logo: null } },
    });
  });
});

describe('reading a record', () => {
  it.each<[string, unknown, boolean]>([
    ['a record', { id: 'p' }, true],
    ['null', null, false],
    ['a text', 'p', false],
    ['a list', [{ id: 'p' }], false],
  ])('asPlugin of %s', (_, value, kept) => {
    expect(asPlugin(value) !== null).toBe(kept);
  });

  it.each<[string, Plugin, boolean]>([
    ['settings with a webview', plugin('p'), true],
    ['settings without a webview', plugin('p', 'connect', { webviewUrl: null }), false],
    ['no settings', withRelease('connect', { id: 7 }), false],
    ['no release', withRelease('connect', null), false],
  ])('pluginWebview of %s', (_, record, found) => {
    expect(pluginWebview(record) !== null).toBe(found);
  });
});
