import { act, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { installFakeShell } from '../test/fakeShell';
import { renderInTheme } from '../test/render';
import { AuthProvider } from './auth';
import { REGION_FAILED } from './RegionBoundary';
import { RootLayout } from './RootLayout';

afterEach(() => vi.restoreAllMocks());

const signedOutShell = (answers: Record<string, unknown> = {}) =>
  installFakeShell({
    has_access_token: false,
    get_news: [],
    get_installed_plugins: [],
    get_marketplace_plugins: [],
    run_flags: null,
    engine_is_installed: false,
    engine_status: { running: false },
    'plugin:app|version': '0.2.4',
    'plugin:window|minimize': null,
    'plugin:window|close': null,
    ...answers,
  });

const failedBoxes = () =>
  [...document.querySelectorAll<HTMLElement>('[data-testid="region-failed"]')].map((box) => ({
    region: box.dataset.region,
    text: box.textContent,
  }));

function Throws(): never {
  throw new Error('drawn from a bad record');
}

describe('a region that throws', () => {
  it('shows its message in its own box and logs it; the title bar and the other regions work', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = signedOutShell();
    renderInTheme(
      <AuthProvider>
        <RootLayout>
          <Throws />
        </RootLayout>
      </AuthProvider>,
    );
    expect(failedBoxes()).toEqual([{ region: 'content tabs', text: REGION_FAILED }]);
    expect(screen.getByTestId('region-failed').closest('.ant-col-16')).not.toBeNull();
    expect(error).toHaveBeenCalledWith(
      'The content tabs failed to draw:',
      expect.objectContaining({ message: 'drawn from a bad record' }),
      expect.any(String),
    );

    // The other regions are drawn and fed.
    await waitFor(() => expect(document.querySelector('.powered-by')).toHaveTextContent('Version: 0.2.4'));
    expect(document.querySelector('.main-devices')).toHaveTextContent('My computer');
    expect(document.querySelector('.main-plugins .ant-empty')).not.toBeNull();
    expect(screen.getByRole('button', { name: /Install latest/ })).toBeInTheDocument();

    act(() => screen.getByRole('button', { name: 'Minimise' }).click());
    act(() => screen.getByRole('button', { name: 'Close' }).click());
    await waitFor(() =>
      expect(shell.log.filter(([c]) => c.startsWith('plugin:window'))).toEqual([
        ['plugin:window|minimize', { label: 'main' }],
        ['plugin:window|close', { label: 'main' }],
      ]),
    );
  });

  it('keeps a bad news card inside the news pane: the page still draws around it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    // A title that is not a text cannot be drawn as one.
    signedOutShell({
      get_news: [{ id: 1, image: '', tags: [], title: { text: 'x' }, description: '', actions: [] }],
    });
    renderInTheme(<App />);
    await waitFor(() => expect(failedBoxes()).toEqual([{ region: 'news pane', text: REGION_FAILED }]));
    expect(screen.getByTestId('region-failed').closest('.main-content')).not.toBeNull();
    expect(error).toHaveBeenCalledWith('The news pane failed to draw:', expect.anything(), expect.any(String));
    expect(screen.getByTestId('titlebar')).toBeInTheDocument();
    expect(screen.getByRole('tab', { name: 'Personalisation' })).toBeInTheDocument();
    await waitFor(() => expect(document.querySelector('.powered-by')).toHaveTextContent('Version: 0.2.4'));
  });
});
