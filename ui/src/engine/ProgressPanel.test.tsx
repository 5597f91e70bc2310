import { act, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { renderInTheme } from '../test/render';
import { ProgressPanel } from './ProgressPanel';

const panel = () => document.querySelector('[data-testid="progress-panel"]');
const percent = () => panel()?.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow');
const look = () =>
  panel()?.querySelector('.ant-progress-status-success') ? 'success' : panel() ? 'active' : 'hidden';

async function start() {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const shell = installFakeShell();
  renderInTheme(<ProgressPanel />);
  await waitFor(() => expect(shell.listeners('manager:progress')).toBe(1));
  return shell;
}

describe('ProgressPanel', () => {
  it('is hidden until the first event', async () => {
    await start();
    expect(panel()).toBeNull();
  });

  it.each([
    ['download at 100 stays, active', { stage: 'download', progress: 100, message: 'm' }, '100', 'active'],
    ['no progress shows 0', { stage: 'metadata', message: 'Получение метаданных' }, '0', 'active'],
    ['null progress shows 0', { stage: 'extract', progress: null, message: '' }, '0', 'active'],
    ['install at 100: success', { stage: 'install', progress: 100, message: 'Engine установлен' }, '100', 'success'],
    ['install short of 100: active', { stage: 'install', progress: 99.5, message: '' }, '99.5', 'active'],
  ])('%s', async (_, payload, shown, expectedLook) => {
    const shell = await start();
    await shell.emit('manager:progress', payload);
    expect(percent()).toBe(shown);
    expect(look()).toBe(expectedLook);
    // The percentage, also in the finished look (no tick in its place).
    expect(panel()!.querySelector('.ant-progress-indicator')).toHaveTextContent(new RegExp(`^${shown}%$`));
    expect(panel()!.querySelector('.ant-typography')!.textContent).toBe(payload.message);
    await act(async () => vi.advanceTimersByTime(6000));
    expect(look()).toBe(expectedLook === 'success' ? 'hidden' : expectedLook);
  });

  it('hides 5 s after the end of an install even when a newer event came meanwhile', async () => {
    const shell = await start();
    await shell.emit('manager:progress', { stage: 'install', progress: 100, message: 'done' });
    await act(async () => vi.advanceTimersByTime(3000));
    await shell.emit('manager:progress', { stage: 'download', progress: 40, message: 'next' });
    expect(panel()).toHaveTextContent('next');
    // Real time moves the clock too (a busy machine adds hundreds of milliseconds), so the panel is
    // looked at a second before the earlier timer and again once it is due.
    await act(async () => vi.advanceTimersByTime(1000));
    expect(panel()).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(panel()).toBeNull();
    // The next event shows it again.
    await shell.emit('manager:progress', { stage: 'download', progress: 50, message: 'again' });
    expect(panel()).toHaveTextContent('again');
  });
});
