import { act, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { renderInTheme } from '../test/render';
import { AuthProvider } from './auth';
import { TitleBar } from './TitleBar';

afterEach(() => vi.restoreAllMocks());

const button = (label: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;

describe('the window buttons', () => {
  it('minimise and close the page own window', async () => {
    const shell = installFakeShell({ has_access_token: false, 'plugin:window|minimize': null, 'plugin:window|close': null }, 'main');
    renderInTheme(<AuthProvider><TitleBar /></AuthProvider>);
    act(() => button('Minimise').click());
    act(() => button('Close').click());
    await waitFor(() =>
      expect(shell.log.filter(([c]) => c.startsWith('plugin:window'))).toEqual([
        ['plugin:window|minimize', { label: 'main' }],
        ['plugin:window|close', { label: 'main' }],
      ]),
    );
  });

  it('do nothing outside the shell, after a note on the console', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const thrown = vi.fn();
    window.addEventListener('error', thrown);
    try {
      renderInTheme(<AuthProvider><TitleBar /></AuthProvider>);
      expect(log).toHaveBeenCalledWith('Not running inside the Nuvo Manager shell: the window buttons do nothing');
      act(() => button('Minimise').click());
      act(() => button('Close').click());
      await act(async () => {});
      // Nothing thrown or reported by the clicks, and the note stands once, from the drawing.
      expect(thrown).not.toHaveBeenCalled();
      expect(errors.mock.calls.filter(([first]) => !String(first).includes('Warning'))).toEqual([]);
      expect(log.mock.calls.filter(([first]) => String(first).startsWith('Not running'))).toHaveLength(1);
      expect(button('Minimise')).toBeInTheDocument();
    } finally {
      window.removeEventListener('error', thrown);
    }
  });
});
