import { act, fireEvent, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type Answer, type FakeShell, deferred, installFakeShell, rejected } from '../test/fakeShell';
import { buttons, renderInTheme } from '../test/render';
import { EngineControl } from './EngineControl';

afterEach(() => vi.restoreAllMocks());

function startControl(answers: Record<string, Answer> = {}) {
  const shell = installFakeShell({
    run_flags: null,
    engine_is_installed: true,
    engine_status: { running: false, message: 'Engine не запущен' },
    run_engine: 'Engine started',
    stop_engine: 'Engine остановлен',
    engine_install: 'Engine установлен: /data/Engine.exe',
    ...answers,
  });
  renderInTheme(<EngineControl />);
  return shell;
}

const label = () => document.querySelector('button[style*="120px"]')?.textContent ?? null;

// Lets the page take in answers that are already there.
const settle = () => act(async () => {});

async function toggleShown() {
  await waitFor(() => expect(label()).not.toBeNull());
  return document.querySelector<HTMLButtonElement>('button[style*="120px"]')!;
}

describe('run flags in the run request', () => {
  it.each<[string, Answer, Record<string, boolean>]>([
    ['run_flags answered null', null, {}],
    ['run_flags failed', rejected('error sending request'), {}],
    ['offered and not offered names, all false', { debugMode: true, safe: false }, { debugMode: false, safe: false }],
    ['an array', [true, 0], { 0: false, 1: false }],
  ])('%s', async (_, flags, options) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = startControl({ run_flags: flags });
    (await toggleShown()).click();
    await waitFor(() => expect(shell.calls('run_engine')).toEqual([{ options }]));
  });

  it('sends {} before run_flags has answered', async () => {
    const shell = startControl({ run_flags: () => deferred().promise });
    (await toggleShown()).click();
    await waitFor(() => expect(shell.calls('run_engine')).toEqual([{ options: {} }]));
  });

  it('sends a ticked flag as true and the others as false', async () => {
    const shell = startControl({ run_flags: { debugMode: true, useGPU: 'yes', safe: false } });
    await waitFor(() => expect(document.querySelector('[aria-label="Run flags"]')).not.toBeNull());
    // The menu opens on hover; its items are the offered flags, labelled.
    act(() => {
      document.querySelector('[aria-label="Run flags"]')!.dispatchEvent(
        new MouseEvent('mouseover', { bubbles: true }),
      );
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await act(async () => vi.advanceTimersByTime(500));
    vi.useRealTimers();
    await waitFor(() => expect(document.querySelectorAll('.ant-dropdown-menu-item')).toHaveLength(2));
    const items = [...document.querySelectorAll('.ant-dropdown-menu-item')];
    expect(items.map((i) => i.textContent)).toEqual(['Debug Mode', 'Use G P U']);
    act(() => items[1].querySelector<HTMLInputElement>('input[type=checkbox]')!.click());
    (await toggleShown()).click();
    await waitFor(() =>
      expect(shell.calls('run_engine')).toEqual([{ options: { debugMode: false, useGPU: true, safe: false } }]),
    );
  });

  it('keeps the menu open while several flags are ticked, and closes it when the pointer leaves', async () => {
    const shell = startControl({ run_flags: { debugMode: true, verboseLog: true, safe: false } });
    await waitFor(() => expect(document.querySelector('[aria-label="Run flags"]')).not.toBeNull());
    const group = document.querySelector('[aria-label="Run flags"]')!.parentElement!;
    const menu = () => document.querySelector('.ant-dropdown');
    const shown = () => !!menu() && !menu()!.classList.contains('ant-dropdown-hidden');
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.mouseEnter(group);
    await act(async () => vi.advanceTimersByTime(500));
    await waitFor(() => expect(shown()).toBe(true));
    // A click on the item's row reaches the menu's own click handler too, which closes it by default.
    for (const item of document.querySelectorAll<HTMLElement>('.ant-dropdown-menu-item')) {
      await act(async () => fireEvent.click(item.querySelector('.ant-checkbox-label')!));
      expect(shown()).toBe(true);
    }
    fireEvent.mouseLeave(group);
    await act(async () => vi.advanceTimersByTime(500));
    await waitFor(() => expect(shown()).toBe(false));
    vi.useRealTimers();
    (await toggleShown()).click();
    await waitFor(() =>
      expect(shell.calls('run_engine')).toEqual([{ options: { debugMode: true, verboseLog: true, safe: false } }]),
    );
  });

  it('offers no menu without an offered flag', async () => {
    startControl({ run_flags: { safe: false } });
    await toggleShown();
    await settle();
    expect(document.querySelector('[aria-label="Run flags"]')).toBeNull();
  });
});

describe('toggleEngine', () => {
  it('starts once for two quick clicks; the label follows a later status only', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const start = deferred<string>();
    const shell = startControl({ run_engine: () => start.promise });
    const toggle = await toggleShown();
    expect(label()).toBe('Run engine');
    act(() => {
      toggle.click();
      toggle.click();
    });
    await settle();
    expect(shell.calls('run_engine')).toHaveLength(1);
    act(() => toggle.click());
    expect(shell.calls('run_engine')).toHaveLength(1);

    // The engine now runs, but the label waits for the re-check 300 ms after the answer.
    shell.answer('engine_status', { running: true, message: '' });
    const polls = shell.calls('engine_status').length;
    await act(async () => start.resolve('Engine started'));
    expect(label()).toBe('Run engine');
    await act(async () => vi.advanceTimersByTime(200));
    expect(shell.calls('engine_status')).toHaveLength(polls);
    await act(async () => vi.advanceTimersByTime(100));
    await waitFor(() => expect(label()).toBe('Stop engine'));
    expect(shell.calls('engine_status')).toHaveLength(polls + 1);
  });

  it('stops a running engine, and schedules no re-check after a failure', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = startControl({
      engine_status: { running: true, message: '' },
      stop_engine: rejected('Не удалось остановить Engine: taskkill'),
    });
    await waitFor(() => expect(label()).toBe('Stop engine'));
    const polls = shell.calls('engine_status').length;
    act(() => document.querySelector<HTMLButtonElement>('button[style*="120px"]')!.click());
    await waitFor(() => expect(shell.calls('stop_engine')).toHaveLength(1));
    await settle();
    expect(errors).toHaveBeenCalledWith('Invoke error', 'Не удалось остановить Engine: taskkill');
    // Past the 300 ms of a re-check, well short of the next 2000 ms poll.
    await act(async () => vi.advanceTimersByTime(400));
    expect(shell.calls('engine_status')).toHaveLength(polls);
    expect(label()).toBe('Stop engine');
  });

  it('polls every 2000 ms; a failed poll shows "Run engine" and logs', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = startControl({ engine_status: { running: true, message: '' } });
    await waitFor(() => expect(label()).toBe('Stop engine'));
    const polls = shell.calls('engine_status').length;
    shell.answer('engine_status', rejected('PoisonError'));
    await act(async () => vi.advanceTimersByTime(2000));
    await waitFor(() => expect(label()).toBe('Run engine'));
    expect(shell.calls('engine_status')).toHaveLength(polls + 1);
    expect(errors).toHaveBeenCalledWith('engine_status error', 'PoisonError');
  });
});

describe('install', () => {
  async function clickInstall(shell: FakeShell) {
    await waitFor(() => expect(buttons('Install latest')).toHaveLength(1));
    const before = { installed: shell.calls('engine_is_installed').length, status: shell.calls('engine_status').length };
    act(() => buttons('Install latest')[0].click());
    return before;
  }

  it.each<[string, Answer, string, unknown]>([
    ['succeeds', 'Engine установлен: /data/Engine.exe', 'Ответ сервера:', 'Engine установлен: /data/Engine.exe'],
    ['fails', rejected('Failed to parse hub response: x'), 'Ошибка получения версии:', 'Failed to parse hub response: x'],
  ])('"Install latest" %s: logged, then installed and status are checked', async (_, answer, text, logged) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = startControl({ engine_is_installed: false, engine_install: answer });
    const before = await clickInstall(shell);
    await waitFor(() => expect(shell.calls('engine_is_installed')).toHaveLength(before.installed + 1));
    expect(shell.calls('engine_install')).toEqual([{ id: 'latest' }]);
    expect(shell.calls('engine_status').length).toBeGreaterThan(before.status);
    expect([...log.mock.calls, ...error.mock.calls]).toContainEqual([text, logged]);
  });

  it('a failed installed check keeps "Install latest" and is logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    startControl({ engine_is_installed: rejected('Failed to read the engine store') });
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith('engine_is_installed error', 'Failed to read the engine store'),
    );
    expect(buttons('Install latest')).toHaveLength(1);
  });

  it('"engine:installed" switches to "Run engine"', async () => {
    const shell = startControl({ engine_is_installed: false });
    await waitFor(() => expect(buttons('Install latest')).toHaveLength(1));
    await waitFor(() => expect(shell.listeners('engine:installed')).toBe(1));
    await shell.emit('engine:installed', null);
    await waitFor(() => expect(label()).toBe('Run engine'));
  });
});
