import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { type Answer, deferred, installFakeShell, rejected } from '../test/fakeShell';
import { renderInTheme, shownModal } from '../test/render';
import { AuthProvider } from './auth';
import { earlyTokenAnswer, startTokenCheck, takeTokenCheck } from './earlyTokenCheck';
import { RootLayout } from './RootLayout';
import { SignInModal } from './SignInModal';
import { ThemeScope } from './theme';

const others: Record<string, Answer> = {
  'plugin:app|version': '0.2.4',
  get_installed_plugins: [],
  get_marketplace_plugins: [],
  engine_is_installed: false,
  engine_status: { running: false, message: '' },
};

// Lets the early call's answer arrive, as it does while the rest of the page loads.
async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

afterEach(() => {
  takeTokenCheck();
});

describe("the start page's early sign-in check", () => {
  it('draws a newcomer signed out in the first drawing, without the modal opening in motion', async () => {
    const shell = installFakeShell({ has_access_token: false, ...others });
    startTokenCheck();
    await settle();
    // The page's own theme, motion on as in the program.
    render(
      <ThemeScope>
        <AuthProvider>
          <SignInModal />
        </AuthProvider>
      </ThemeScope>,
    );
    expect(shownModal()).toBeInTheDocument();
    expect(document.querySelector('[class*="ant-zoom"], [class*="ant-fade"]')).toBeNull();
    // The first check took the early answer: the command went out once.
    await waitFor(() => expect(shownModal()).toBeInTheDocument());
    expect(shell.calls('has_access_token')).toHaveLength(1);
  });

  it.each<[string, Answer]>([
    ['a stored token', true],
    ['a failed check', rejected('Token not found')],
  ])('with %s the page starts by checking, and the check takes the early answer', async (_, answer) => {
    const shell = installFakeShell({
      has_access_token: answer,
      get_profile: { user: { fName: 'a', lName: 'b', photo: '' } },
      ...others,
    });
    startTokenCheck();
    await settle();
    expect(earlyTokenAnswer()).toBe(answer === true ? true : false);
    renderInTheme(
      <AuthProvider>
        <SignInModal />
      </AuthProvider>,
    );
    if (answer === true) {
      expect(shownModal()).toBeNull();
    } else {
      // A failed check is signed out, as the check inside the page would have it.
      expect(shownModal()).toBeInTheDocument();
    }
    await waitFor(() => expect(shell.calls('has_access_token')).toHaveLength(1));
  });

  it('an answer still on its way leaves the page checking until it comes', async () => {
    const token = deferred<boolean>();
    const shell = installFakeShell({ has_access_token: () => token.promise, ...others });
    startTokenCheck();
    expect(earlyTokenAnswer()).toBeUndefined();
    renderInTheme(
      <AuthProvider>
        <SignInModal />
      </AuthProvider>,
    );
    expect(shownModal()).toBeNull();
    token.resolve(false);
    await waitFor(() => expect(shownModal()).toBeInTheDocument());
    expect(shell.calls('has_access_token')).toHaveLength(1);
  });

  it('blurs what lies under the mask, not the title bar, only while signed out', async () => {
    for (const stored of [false, true]) {
      installFakeShell({
        has_access_token: stored,
        get_profile: { user: { fName: 'a', lName: 'b', photo: '' } },
        ...others,
      });
      const { container, unmount } = renderInTheme(
        <AuthProvider>
          <RootLayout>
            <div data-testid="left" />
          </RootLayout>
        </AuthProvider>,
      );
      await waitFor(() => expect(screen.queryByTestId('user-menu-loading')).toBeNull());
      const veiled = [...container.querySelectorAll('.under-sign-in')];
      if (stored) {
        expect(veiled).toEqual([]);
      } else {
        expect(veiled).toEqual([
          screen.getByTestId('left').closest('.ant-row'),
          container.querySelector('.floating-panel'),
        ]);
        expect(screen.getByTestId('titlebar').closest('.under-sign-in')).toBeNull();
      }
      unmount();
    }
  });
});
