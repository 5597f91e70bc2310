import { act, fireEvent, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type Answer, installFakeShell, rejected } from '../test/fakeShell';
import { renderInTheme } from '../test/render';
import { plugin } from './fixtures';
import { PluginMessageHandler, PluginView } from './PluginView';
import type { Plugin } from './types';

afterEach(() => {
  vi.restoreAllMocks();
});

const notices = () =>
  [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent?.trim());

function show(record: Plugin, answers: Record<string, Answer> = {}) {
  const shell = installFakeShell({
    get_access_token: 'tok',
    get_client_id: 'client-1',
    get_profile: { id: 'user-9' },
    'plugin:opener|open_url': null,
    install_plugin: null,
    connect_plugin: null,
    ...answers,
  });
  const onConnected = vi.fn();
  const view = renderInTheme(<PluginView {...record} onConnected={onConnected} />);
  const rerender = (next: Plugin) =>
    view.rerender(<PluginView {...next} onConnected={onConnected} />);
  return { shell, onConnected, rerender };
}

const button = () => document.querySelector<HTMLButtonElement>('.plugin-connect-button');
const waiting = () => button()!.classList.contains('ant-btn-loading');
const stateOf = (url: string) => JSON.parse(atob(new URL(url).searchParams.get('state')!));

describe('not connected', () => {
  it('inserts the info without its script and event attribute, keeping the markup', () => {
    const spy = vi.fn();
    (window as unknown as { infoRan: unknown }).infoRan = spy;
    show(
      plugin('p', 'connect', {
        info: '<h2>Title</h2><p>Body <b>bold</b></p><img src="x" onerror="infoRan()"><script>infoRan()</script>',
      }),
    );
    const info = document.querySelector('.plugin-info')!;
    expect(info.innerHTML).toBe('<h2>Title</h2><p>Body <b>bold</b></p><img src="x">');
    expect(spy).not.toHaveBeenCalled();
  });

  it.each([
    ['authorization', 'Connect with AuthServer'],
    ['install', 'Download & Install 1.2.3'],
    ['connect', 'Connect'],
    ['other', null],
    ['constructor', null],
  ])('mode %s shows %s', (mode, label) => {
    show(plugin('p', mode));
    expect(button()?.textContent ?? null).toBe(label);
    expect(document.querySelector('.plugin-info')).not.toBeNull();
  });

  it('draws the server logo before the authorization label, only when set', () => {
    show(plugin('p', 'authorization'));
    const logo = button()!.querySelector('img')!;
    expect(logo.getAttribute('alt')).toBe('AuthServer logo');
    expect([logo.getAttribute('width'), logo.getAttribute('height')]).toEqual(['18', '18']);
  });
});

describe('malformed records', () => {
  const base = plugin('p', 'authorization');
  const params = base.release!.settings!.connect!.params as Record<string, unknown>;
  const withConnect = (connect: unknown) => ({
    ...base,
    release: { ...base.release, settings: { connect } } as Plugin['release'],
  });
  it.each<[string, Plugin, string | null]>([
    ['authorization without params', withConnect({ mode: 'authorization' }), null],
    ['authorization params without a server', withConnect({ mode: 'authorization', params: { ...params, server: null } }), null],
    ['no connect part', withConnect(undefined), null],
    ['no release', { ...base, release: undefined }, null],
    ['a release that is not a record', { ...base, release: 'r' as unknown as Plugin['release'] }, null],
    ['install without a version', { ...base, release: { settings: { connect: { mode: 'install' } } } }, 'Download & Install'],
    ['connect without a release id', { ...base, release: { settings: { connect: { mode: 'connect' } } } }, null],
  ])('%s: the description shows, with the button only when it can work', async (_, record, label) => {
    show(record);
    expect(document.querySelector('.plugin-info')).toHaveTextContent('About p');
    expect(button()?.textContent ?? null).toBe(label);
  });

  it.each<[string, Partial<Plugin>]>([
    ['without release settings', { release: { id: 7 } }],
    ['without a release', { release: null }],
    ['with a webview that is not a record', { release: { id: 7, settings: { webview: 'x' as never } } }],
  ])('a connected plugin %s shows an empty body', async (_, more) => {
    const { shell } = show({ ...base, connection: { isEnabled: true }, ...more });
    await act(async () => {});
    expect(document.querySelector('[data-testid="plugin-connected"]')!.textContent).toBe('');
    expect(shell.calls('get_access_token')).toEqual([]);
  });

  it('a description that is not a text shows as empty', () => {
    show({ ...base, info: { html: '<b>x</b>' } as unknown as string });
    expect(document.querySelector('.plugin-info')!.innerHTML).toBe('');
  });
});

describe('links in the description', () => {
  it.each<[string, string, string[], boolean]>([
    ['a web link opens in the browser', '<a href="https://maker.example/docs">docs</a>', ['https://maker.example/docs'], false],
    ['a link around markup, pressed on the markup', '<a href="http://maker.example/"><b>site</b></a>', ['http://maker.example/'], false],
    ['a link with a target', '<a href="https://maker.example/" target="_blank">site</a>', ['https://maker.example/'], false],
    ['a relative link goes to the opener, which refuses it', '<a href="/help">help</a>', ['http://localhost:3000/help'], true],
  ])('%s, and the page stays', async (_, info, opened, refused) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { shell } = show(plugin('p', 'connect', { info }), {
      'plugin:opener|open_url': ({ url }: Record<string, unknown>) =>
        refused ? rejected(`Not allowed to open url ${String(url)}`) : null,
    });
    const target = document.querySelector('.plugin-info b') ?? document.querySelector('.plugin-info a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    act(() => void target.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    await waitFor(() => expect(shell.calls('plugin:opener|open_url').map((a) => a.url)).toEqual(opened));
    if (refused) {
      await waitFor(() => expect(errors).toHaveBeenCalledWith('Cannot open the link:', opened[0], `Not allowed to open url ${opened[0]}`));
    }
  });

  it('a click beside the links opens nothing', async () => {
    const { shell } = show(plugin('p', 'connect', { info: '<p>text <a href="https://x.example/">x</a></p>' }));
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    act(() => void document.querySelector('.plugin-info p')!.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(false);
    await act(async () => {});
    expect(shell.calls('plugin:opener|open_url')).toEqual([]);
  });
});

describe('AuthorizationButton', () => {
  it('opens the filled URL with the encoded state', async () => {
    const { shell } = show(plugin('p', 'authorization'));
    fireEvent.click(button()!);
    await waitFor(() => expect(shell.calls('plugin:opener|open_url')).toHaveLength(1));
    expect(shell.log.map(([c]) => c)).toEqual(['get_profile', 'get_client_id', 'plugin:opener|open_url']);
    const url = shell.calls('plugin:opener|open_url')[0].url as string;
    expect(url).toMatch(
      /^https:\/\/auth\.example\/\?client_id=plugin-client&redirect_uri=https:\/\/auth\.example\/back&scope=a%20b&state=/,
    );
    expect(stateOf(url)).toEqual({
      server: 'authserver',
      pluginId: 'p',
      releaseId: 7,
      clientId: 'client-1',
      userId: 'user-9',
    });
    expect(atob(new URL(url).searchParams.get('state')!)).toBe(
      '{"server":"authserver","pluginId":"p","releaseId":7,"clientId":"client-1","userId":"user-9"}',
    );
    expect(waiting()).toBe(true);
  });

  it.each([
    ['get_profile fails', { get_profile: rejected('Token not found') }, 'Token not found'],
    ['get_profile answers null', { get_profile: null }, 'get_profile answered no profile'],
    ['get_client_id fails', { get_client_id: rejected('no id') }, 'no id'],
    ['the state holds a character above U+00FF', { get_profile: { id: 'Юля' } }, 'U+00FF'],
  ])('%s: nothing opens, the button keeps waiting, the console says why', async (_, answers, why) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { shell } = show(plugin('p', 'authorization'), answers);
    fireEvent.click(button()!);
    await waitFor(() => expect(shell.calls('get_profile')).toHaveLength(1));
    await waitFor(() => expect(errors).toHaveBeenCalledTimes(1));
    const [text, error] = errors.mock.calls[0];
    expect(text).toBe('Plugin authorization stopped:');
    expect(String(error)).toContain(why);
    expect(shell.calls('plugin:opener|open_url')).toEqual([]);
    expect(waiting()).toBe(true);
    // A waiting button does not start again.
    fireEvent.click(button()!);
    await act(async () => {});
    expect(shell.calls('get_profile')).toHaveLength(1);
  });
});

describe('the connect event', () => {
  it.each(['authorization', 'install', 'connect'])(
    '%s: only this plugin id ends the wait and calls onConnected',
    async (mode) => {
      const { shell, onConnected } = show(plugin('p', mode), { connect_plugin: () => new Promise(() => {}) });
      await waitFor(() => expect(shell.listeners('plugin:connect')).toBe(1));
      fireEvent.click(button()!);
      await waitFor(() => expect(waiting()).toBe(true));
      await shell.emit('plugin:connect', 'other');
      expect(waiting()).toBe(true);
      expect(onConnected).not.toHaveBeenCalled();
      await shell.emit('plugin:connect', 'p');
      expect(waiting()).toBe(false);
      expect(onConnected).toHaveBeenCalledWith('p');
    },
  );

  it('install: install_plugin with the id, the answer not read, a failure logged', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { shell } = show(plugin('p', 'install'), { install_plugin: rejected('disk full') });
    fireEvent.click(button()!);
    await waitFor(() => expect(shell.calls('install_plugin')).toEqual([{ id: 'p' }]));
    await waitFor(() => expect(errors).toHaveBeenCalledWith('install_plugin error:', 'disk full'));
    expect(waiting()).toBe(true);
  });

  it.each([
    ['succeeds', null, []],
    ['fails', rejected('Release not found'), ['Release not found']],
  ])('connect %s: the release id as text, the wait ends, a failure logged', async (_, answer, logged) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const { shell } = show(plugin('p', 'connect'), { connect_plugin: answer });
    fireEvent.click(button()!);
    await waitFor(() => expect(shell.calls('connect_plugin')).toEqual([{ id: 'p', releaseId: '7' }]));
    await waitFor(() => expect(waiting()).toBe(false));
    expect(log.mock.calls.map((c) => c[0])).toEqual(logged);
  });
});

describe('connected', () => {
  const connected = (more: Partial<Plugin> & { webviewUrl?: string | null } = {}) =>
    plugin('p', 'connect', { connection: { isEnabled: true }, ...more });
  const frame = () => document.querySelector('iframe');

  it.each([
    ['token and clientId appended', 'https://pl.example/page?a=1', 'https://pl.example/page?a=1&token=tok&clientId=client-1'],
    [
      'an existing token replaced, other keys kept',
      'https://pl.example/?token=old&x=y&token=2',
      'https://pl.example/?token=tok&x=y&clientId=client-1',
    ],
    ['a url that does not parse: no frame', 'plugin-pages/p/', null],
  ])('%s', async (_, url, address) => {
    show(connected({ webviewUrl: url }));
    if (address === null) {
      await act(async () => {});
      expect(frame()).toBeNull();
      return;
    }
    await waitFor(() => expect(frame()).not.toBeNull());
    expect(frame()!.getAttribute('src')).toBe(address);
    expect(frame()!.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin');
    expect(document.querySelector('.plugin-info')).toBeNull();
  });

  it.each([
    ['get_access_token fails', { get_access_token: rejected('Access token not found') }, 'Access token not found'],
    ['get_client_id fails', { get_client_id: rejected('no id') }, 'no id'],
  ])('%s: no frame, the console says why', async (_, answers, why) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    show(connected(), answers);
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Cannot build the plugin page address:', why));
    expect(frame()).toBeNull();
  });

  it('shows an empty body without webview settings', async () => {
    const { shell } = show(connected({ webviewUrl: null }));
    await act(async () => {});
    expect(document.querySelector('[data-testid="plugin-connected"]')!.textContent).toBe('');
    expect(shell.calls('get_access_token')).toEqual([]);
  });

  it('rebuilds the address for every re-fetched record', async () => {
    const { shell, rerender } = show(connected());
    await waitFor(() => expect(frame()?.getAttribute('src')).toContain('token=tok'));
    shell.answer('get_access_token', 'fresh');
    rerender(connected());
    await waitFor(() => expect(frame()?.getAttribute('src')).toContain('token=fresh'));
  });

  it('handles messages from its own frame only', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    show(connected());
    await waitFor(() => expect(frame()).not.toBeNull());
    const own = frame()!.contentWindow!;
    const post = (data: unknown, source: MessageEventSource | null) =>
      act(async () => {
        window.dispatchEvent(new MessageEvent('message', { data, source }));
      });
    await post({ method: 'message', params: ['success', 'from elsewhere'] }, window);
    await post({ method: 'message', params: ['success', 'from elsewhere'] }, null);
    expect(notices()).toEqual([]);
    await post({ method: 'message', params: ['warning', 'Hello'] }, own);
    await waitFor(() => expect(notices()).toEqual(['Hello']));
    expect(document.querySelector('.ant-message-notice .anticon-exclamation-circle')).not.toBeNull();
    await post({ method: 'other', params: [1] }, own);
    expect(debug).toHaveBeenCalledWith('Unknown plugin message:', 'p', { method: 'other', params: [1] });
    expect(notices()).toEqual(['Hello']);
  });
});

describe('PluginMessageHandler', () => {
  it.each([
    ['no data', undefined, null, false],
    ['data not an object', 'message', null, false],
    ['"message" without params', { method: 'message' }, null, false],
    ['"message" with empty params', { method: 'message', params: [] }, null, false],
    ['"message" with a type and a text', { method: 'message', params: ['error', 'Bad', 'ignored'] }, 'Bad', false],
    ['another method', { method: 'resize', params: [] }, null, true],
    ['no method', { params: ['success', 'x'] }, null, true],
  ])('%s', async (_, data, notice, logged) => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    await act(async () => PluginMessageHandler.handle(new MessageEvent('message', { data }), 'pid'));
    if (notice) await waitFor(() => expect(notices()).toEqual([notice]));
    else expect(notices()).toEqual([]);
    expect(debug.mock.calls.length > 0).toBe(logged);
  });
});
