import { render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { type Answer, deferred, installFakeShell, rejected } from '../test/fakeShell';
import { buttons, renderInTheme, shownModal } from '../test/render';
import { AuthProvider, useAuth } from './auth';
import { reloadFromStartPage } from './reload';

vi.mock('./reload', () => ({ reloadFromStartPage: vi.fn() }));

const profile = {
  user: { fName: 'mira', lName: 'Kovač', photo: '' },
  primaryIdentifier: { value: 'mira@example.com' },
};

const modal = shownModal;

function startPage(answers: Record<string, Answer>) {
  const shell = installFakeShell({
    run_flags: null,
    engine_is_installed: false,
    engine_status: { running: false, message: '' },
    'plugin:app|version': '0.2.4',
    get_installed_plugins: [],
    get_marketplace_plugins: [],
    ...answers,
  });
  renderInTheme(<App />);
  return shell;
}

describe('the sign-in state', () => {
  it('keeps the modal closed while the state is being read', async () => {
    const token = deferred<boolean>();
    startPage({ has_access_token: () => token.promise });
    expect(await screen.findByTestId('user-menu-loading')).toBeInTheDocument();
    expect(modal()).toBeNull();
    token.resolve(false);
    await waitFor(() => expect(modal()).toBeInTheDocument());
  });

  it.each<[string, Answer, Answer, boolean]>([
    ['no stored token', false, profile, true],
    ['a stored token and a profile', true, profile, false],
    ['the token check fails', rejected('Token not found'), profile, true],
    ['the profile request fails', true, rejected('error sending request'), true],
    ['the profile is null', true, null, true],
    ['a falsy token answer', null, profile, true],
  ])('%s', async (_, hasToken, getProfile, signedOut) => {
    const shell = startPage({ has_access_token: hasToken, get_profile: getProfile });
    await waitFor(() => expect(screen.queryByTestId('user-menu-loading')).toBeNull());
    if (signedOut) {
      expect(modal()).toBeInTheDocument();
      expect(modal()).toHaveTextContent(
        'For your security and the best experience, you need to sign in or register before using the application.',
      );
      expect(modal()!.querySelector('.ant-modal-title')).toHaveTextContent(/^Sign in$/);
      expect(buttons('Sign in')).toHaveLength(2);
    } else {
      expect(modal()).toBeNull();
      expect(screen.getByTestId('user-menu')).toHaveTextContent('mira Kovač');
    }
    // No notice either way, and the profile is asked only with a token.
    expect(document.querySelector('.ant-message-notice')).toBeNull();
    expect(shell.calls('get_profile')).toHaveLength(hasToken === true ? 1 : 0);
  });

  it('cannot be dismissed: no close button, no footer, the mask and Escape do nothing', async () => {
    startPage({ has_access_token: false });
    await waitFor(() => expect(modal()).toBeInTheDocument());
    expect(document.querySelector('.ant-modal-close')).toBeNull();
    expect(document.querySelector('.ant-modal-footer')).toBeNull();
    document.querySelector<HTMLElement>('.ant-modal-wrap')!.click();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(modal()).toBeInTheDocument();
  });

  it('refreshes on "auth:success", then reloads from the start page', async () => {
    const shell = startPage({ has_access_token: false });
    await waitFor(() => expect(modal()).toBeInTheDocument());
    await waitFor(() => expect(shell.listeners('auth:success')).toBe(1));
    shell.answer('has_access_token', true);
    shell.answer('get_profile', profile);
    await shell.emit('auth:success', 'the-token');
    await waitFor(() => expect(reloadFromStartPage).toHaveBeenCalledTimes(1));
    expect(shell.calls('has_access_token')).toHaveLength(2);
    expect(shell.calls('get_profile')).toHaveLength(1);
  });

  it('logs out in the page only: the modal opens and no command is sent', async () => {
    const shell = startPage({ has_access_token: true, get_profile: profile });
    (await screen.findByTestId('user-menu')).click();
    await waitFor(() => expect(buttons('Logout')).toHaveLength(1));
    const [logout] = buttons('Logout');
    const before = shell.log.length;
    logout.click();
    await waitFor(() => expect(modal()).toBeInTheDocument());
    const sent = shell.log.slice(before).map(([c]) => c);
    expect(sent.filter((c) => !['engine_status', 'engine_is_installed'].includes(c))).toEqual([]);
  });
});

describe('useAuth', () => {
  it('needs its provider', () => {
    const Probe = () => {
      useAuth();
      return null;
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useAuth must be used within AuthProvider');
  });

  it('stops listening when the provider goes', async () => {
    const shell = installFakeShell({ has_access_token: false });
    const { unmount } = render(<AuthProvider>x</AuthProvider>);
    await waitFor(() => expect(shell.listeners('auth:success')).toBe(1));
    unmount();
    await waitFor(() => expect(shell.listeners('auth:success')).toBe(0));
  });
});
