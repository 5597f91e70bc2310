import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type Answer, deferred, installFakeShell, rejected } from '../test/fakeShell';
import { buttons, renderInTheme } from '../test/render';
import { plugin } from './fixtures';
import { PluginsPanel } from './PluginsPanel';

afterEach(() => {
  vi.restoreAllMocks();
});

const notices = () =>
  [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent?.trim());
const tab = (key: string) =>
  document.querySelector<HTMLElement>(`.main-plugins-tabs [data-node-key="${key}"] .ant-tabs-tab-btn`)!;
const pane = () => document.querySelector<HTMLElement>('.main-plugins-tabs [role="tabpanel"][aria-hidden="false"]')!;
const rows = () =>
  [...pane().querySelectorAll<HTMLElement>('[data-testid="plugin-row"]')].map(
    (r) =>
      (r.querySelector('[role="switch"]')!.getAttribute('aria-checked') === 'true' ? 'On ' : 'Off ') +
      r.querySelector('.plugin-row-start > span')!.textContent,
  );
const drawer = () => document.querySelector<HTMLElement>('.plugin-drawer .ant-drawer-section');
const drawerOpen = () => document.querySelector('.plugin-drawer.ant-drawer-open') !== null;
const drawerTitle = () => drawer()?.querySelector('.ant-drawer-title')?.textContent;
const drawerBody = () => drawer()?.querySelector<HTMLElement>('.ant-drawer-body');

async function mount(answers: Record<string, Answer>) {
  const shell = installFakeShell({
    get_installed_plugins: [],
    get_marketplace_plugins: [],
    get_access_token: 'tok',
    get_client_id: 'client-1',
    get_profile: { id: 'user-9' },
    'plugin:opener|open_url': null,
    'plugin:webview|create_webview_window': null,
    ...answers,
  });
  renderInTheme(<PluginsPanel />);
  await waitFor(() => expect(document.querySelector('[data-testid="plugin-placeholder"]')).toBeNull());
  return shell;
}

async function openRow(name: string) {
  fireEvent.click(screen.getAllByRole('button', { name: `Open ${name}` })[0]);
  await waitFor(() => expect(drawerOpen()).toBe(true));
}

describe('the lists', () => {
  it('shows five placeholders while loading, then the rows with their switches', async () => {
    const installed = deferred();
    const shell = installFakeShell({
      get_installed_plugins: () => installed.promise,
      get_marketplace_plugins: [],
    });
    renderInTheme(<PluginsPanel />);
    expect(pane().querySelectorAll('[data-testid="plugin-placeholder"]')).toHaveLength(5);
    await act(async () =>
      installed.resolve([
        plugin('a', 'connect', { connection: { isEnabled: true } }),
        plugin('b', 'connect', { connection: { isEnabled: false } }),
        plugin('c'),
      ]),
    );
    expect(rows()).toEqual(['On Name a', 'Off Name b', 'Off Name c']);
    // The switch only shows the state.
    fireEvent.click(pane().querySelectorAll('button[role="switch"]')[2]);
    expect(rows()[2]).toBe('Off Name c');
    expect(shell.log.map(([c]) => c)).toEqual(['get_installed_plugins', 'get_marketplace_plugins']);
  });

  it('shows "No data" in both tabs and no notice when both lists are empty', async () => {
    await mount({});
    expect(tab('installed').textContent).toBe('Installed plugins');
    expect(pane()).toHaveTextContent('No data');
    fireEvent.click(tab('marketplace'));
    await waitFor(() => expect(tab('marketplace').closest('.ant-tabs-tab-active')).not.toBeNull());
    expect(pane()).toHaveTextContent('No data');
    expect(notices()).toEqual([]);
  });

  it.each([
    ['installed fails', 'get_installed_plugins', 'error', 'Cannot fetch installed plugins: boom'],
    ['marketplace fails', 'get_marketplace_plugins', 'warning', 'Cannot fetch plugins in marketplace: boom'],
  ])('%s: one notice, the other list fills', async (_, failing, type, text) => {
    const other = failing === 'get_installed_plugins' ? 'get_marketplace_plugins' : 'get_installed_plugins';
    await mount({ [failing]: rejected('boom'), [other]: [plugin('x')] });
    await waitFor(() => expect(notices()).toEqual([text]));
    expect(document.querySelector(`.ant-message-notice .anticon`)?.className).toContain(
      type === 'error' ? 'close-circle' : 'exclamation-circle',
    );
    fireEvent.click(tab(other === 'get_installed_plugins' ? 'installed' : 'marketplace'));
    await waitFor(() => expect(rows()).toEqual(['Off Name x']));
  });

  it('keeps its rows when a refresh fails', async () => {
    const shell = await mount({ get_installed_plugins: [plugin('w', 'connect')] });
    expect(rows()).toEqual(['Off Name w']);
    shell.answer('get_installed_plugins', rejected('offline'));
    shell.answer('get_plugin_data', plugin('w'));
    shell.answer('connect_plugin', null);
    await openRow('Name w');
    // A connect refreshes both lists.
    await shell.emit('plugin:connect', 'w');
    await waitFor(() => expect(notices()).toEqual(['Cannot fetch installed plugins: offline']));
    expect(shell.calls('get_installed_plugins')).toHaveLength(2);
    expect(rows()).toEqual(['Off Name w']);
  });
});

describe('malformed answers', () => {
  it('skips list entries that are not records; a row that cannot draw fails in its own tab only', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = await mount({
      get_installed_plugins: [null, 'p', plugin('a'), [plugin('b')]],
      get_marketplace_plugins: [plugin('m', 'connect', { name: { en: 'M' } as unknown as string })],
    });
    expect(rows()).toEqual(['Off Name a']);
    fireEvent.click(tab('marketplace'));
    await waitFor(() => expect(pane()).toHaveTextContent('This part of the window could not be shown.'));
    expect(error).toHaveBeenCalledWith('The marketplace list failed to draw:', expect.anything(), expect.any(String));

    // A refresh with drawable records draws the tab again.
    shell.answer('get_marketplace_plugins', [plugin('m')]);
    shell.answer('get_plugin_data', plugin('a'));
    fireEvent.click(tab('installed'));
    await openRow('Name a');
    await shell.emit('plugin:connect', 'a');
    fireEvent.click(tab('marketplace'));
    await waitFor(() => expect(rows()).toEqual(['Off Name m']));
  });

  it.each<[string, unknown]>([
    ['a text', 'plugin'],
    ['a list', [plugin('a')]],
  ])('a plugin record that is %s opens as "Plugin details" with "Загрузка..."', async (_, record) => {
    await mount({ get_installed_plugins: [plugin('a')], get_plugin_data: record });
    await openRow('Name a');
    expect(drawerTitle()).toBe('Plugin details');
    expect(drawerBody()).toHaveTextContent('Загрузка...');
  });
});

describe('the drawer', () => {
  it('opens only when the record arrives, titled name by publisher', async () => {
    const record = deferred();
    const shell = await mount({
      get_marketplace_plugins: [plugin('m')],
      get_plugin_data: () => record.promise,
    });
    fireEvent.click(tab('marketplace'));
    fireEvent.click(await screen.findByRole('button', { name: 'Open Name m' }));
    expect(shell.calls('get_plugin_data')).toEqual([{ id: 'm' }]);
    expect(drawerOpen()).toBe(false);
    await act(async () => record.resolve(plugin('m')));
    expect(drawerOpen()).toBe(true);
    expect(drawerTitle()).toBe('Name m by Maker m');
  });

  it('a null record opens "Plugin details" with "Загрузка..."', async () => {
    await mount({ get_installed_plugins: [plugin('n')], get_plugin_data: null });
    await openRow('Name n');
    expect(drawerTitle()).toBe('Plugin details');
    expect(drawerBody()).toHaveTextContent('Загрузка...');
  });

  it('a failing record leaves a closed drawer closed and an open one with its record', async () => {
    const shell = await mount({ get_installed_plugins: [plugin('f')], get_plugin_data: rejected('x') });
    fireEvent.click(screen.getByRole('button', { name: 'Open Name f' }));
    await waitFor(() => expect(shell.calls('get_plugin_data')).toHaveLength(1));
    await act(async () => {});
    expect(drawerOpen()).toBe(false);
    shell.answer('get_plugin_data', plugin('f'));
    await openRow('Name f');
    shell.answer('get_plugin_data', rejected('x'));
    await shell.emit('plugin:connect', 'f');
    await waitFor(() => expect(shell.calls('get_plugin_data')).toHaveLength(3));
    expect(drawerTitle()).toBe('Name f by Maker f');
    expect(buttons('Connect')).toHaveLength(1);
  });

  it.each([
    ['its close button', () => fireEvent.click(drawer()!.querySelector('.ant-drawer-close')!)],
    ['the mask', () => fireEvent.click(document.querySelector('.plugin-drawer .ant-drawer-mask')!)],
    ['Escape', () => fireEvent.keyDown(drawer()!, { key: 'Escape', code: 'Escape', keyCode: 27 })],
  ])('closing by %s drops the plugin and its waiting; reopening shows an idle button', async (_, close) => {
    const shell = await mount({
      get_installed_plugins: [plugin('i', 'install')],
      get_plugin_data: plugin('i', 'install'),
      install_plugin: () => new Promise(() => {}),
    });
    await openRow('Name i');
    fireEvent.click(buttons('Download & Install 1.2.3')[0]);
    await waitFor(() => expect(buttons('Download & Install 1.2.3')[0]).toHaveClass('ant-btn-loading'));
    expect(shell.listeners('plugin:connect')).toBe(1);
    act(() => close());
    await waitFor(() => expect(drawerOpen()).toBe(false));
    expect(drawerTitle()).toBe('Plugin details');
    expect(drawerBody()).toHaveTextContent('Загрузка...');
    await waitFor(() => expect(shell.listeners('plugin:connect')).toBe(0));
    // Nobody listens: a late connect refreshes nothing.
    await shell.emit('plugin:connect', 'i');
    expect(shell.calls('get_installed_plugins')).toHaveLength(1);
    await openRow('Name i');
    expect(buttons('Download & Install 1.2.3')[0]).not.toHaveClass('ant-btn-loading');
  });

  it('shows the header buttons only for a connected plugin with a page; the window gets the token only', async () => {
    const connected = plugin('w', 'connect', { connection: { isEnabled: true } });
    const shell = await mount({
      get_installed_plugins: [connected, plugin('nv', 'connect', { connection: {}, webviewUrl: null })],
      get_plugin_data: ({ id }: Record<string, unknown>) => (id === 'w' ? connected : plugin('nv', 'connect', { connection: {}, webviewUrl: null })),
    });
    await openRow('Name nv');
    expect(screen.queryByRole('button', { name: 'Open in a window' })).toBeNull();
    expect(drawerBody()!.querySelector('iframe')).toBeNull();
    fireEvent.click(screen.getAllByRole('button', { name: 'Open Name w' })[0]);
    await waitFor(() => expect(drawerTitle()).toBe('Name w by Maker w'));
    expect(screen.getByRole('button', { name: 'More' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Open in a window' }));
    await waitFor(() => expect(shell.calls('plugin:webview|create_webview_window')).toHaveLength(1));
    expect(shell.calls('plugin:webview|create_webview_window')[0]).toEqual({
      options: { url: 'https://plugins.example/w/?a=1&token=tok', width: 900, title: 'T', label: 'plugin-w' },
    });
  });

  it('a re-fetch of plugin A that answers after the user opened plugin B leaves B in the drawer', async () => {
    const late = deferred();
    const shell = await mount({
      get_installed_plugins: [plugin('a'), plugin('b')],
      get_plugin_data: ({ id }: Record<string, unknown>) => plugin(String(id)),
    });
    await openRow('Name a');
    shell.answer('get_plugin_data', ({ id }: Record<string, unknown>) => (id === 'a' ? late.promise : plugin('b')));
    await shell.emit('plugin:connect', 'a');
    fireEvent.click(screen.getAllByRole('button', { name: 'Open Name b' })[0]);
    await waitFor(() => expect(drawerTitle()).toBe('Name b by Maker b'));
    await act(async () => late.resolve(plugin('a', 'connect', { connection: { isEnabled: true } })));
    expect(drawerTitle()).toBe('Name b by Maker b');
    expect(drawerBody()!.querySelector('iframe')).toBeNull();
  });

  it('after a connect refreshes both lists and turns the open drawer to the connected view', async () => {
    let connected = false;
    const record = () => plugin('c', 'connect', { connection: connected ? { isEnabled: true } : null });
    const shell = await mount({
      get_installed_plugins: () => (connected ? [record()] : []),
      get_marketplace_plugins: () => [record()],
      get_plugin_data: record,
    });
    fireEvent.click(tab('marketplace'));
    await openRow('Name c');
    // No button pressed: the event for the shown plugin is enough.
    connected = true;
    await shell.emit('plugin:connect', 'c');
    await waitFor(() => expect(drawerBody()!.querySelector('iframe')).not.toBeNull());
    expect(drawerOpen()).toBe(true);
    expect(shell.calls('get_plugin_data')).toEqual([{ id: 'c' }, { id: 'c' }]);
    expect(shell.calls('get_marketplace_plugins')).toHaveLength(2);
    await waitFor(() => expect(rows()).toEqual(['On Name c']));
    fireEvent.click(tab('installed'));
    await waitFor(() => expect(rows()).toEqual(['On Name c']));
  });
});
