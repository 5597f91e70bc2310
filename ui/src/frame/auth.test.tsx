import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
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

  it.each<[string, () => void]>([
    [
      'a click on its mask',
      () => {
        // A click closes a dialog only after a press on the mask itself, as a person's click has.
        const wrap = document.querySelector<HTMLElement>('.ant-modal-wrap')!;
        fireEvent.mouseDown(wrap);
        fireEvent.mouseUp(wrap);
        fireEvent.click(wrap);
      },
    ],
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape', code: 'Escape', keyCode: 27 })],
  ])('cannot be dismissed by %s, and has no close button or footer', async (_, dismiss) => {
    startPage({ has_access_token: false });
    await waitFor(() => expect(modal()).toBeInTheDocument());
    expect(document.querySelector('.ant-modal-close')).toBeNull();
    expect(document.querySelector('.ant-modal-footer')).toBeNull();
    await act(async () => dismiss());
    // Looked at once the page has taken in whatever the attempt changed.
    await act(async () => {});
    expect(modal()).toBeInTheDocument();
  });

  it('refreshes on "auth:success" and only then reloads from the start page', async () => {
    const shell = startPage({ has_access_token: false });
    await waitFor(() => expect(modal()).toBeInTheDocument());
    await waitFor(() => expect(shell.listeners('auth:success')).toBe(1));
    const token = deferred<boolean>();
    const profileAnswer = deferred<typeof profile>();
    shell.answer('has_access_token', () => token.promise);
    shell.answer('get_profile', () => profileAnswer.promise);
    // No reload while any step of the refresh is still out.
    await shell.emit('auth:success', 'the-token');
    expect(shell.calls('has_access_token')).toHaveLength(2);
    expect(reloadFromStartPage).not.toHaveBeenCalled();
    await act(async () => token.resolve(true));
    await waitFor(() => expect(shell.calls('get_profile')).toHaveLength(1));
    expect(reloadFromStartPage).not.toHaveBeenCalled();
    await act(async () => profileAnswer.resolve(profile));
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
