// A stand-in for the native side in page tests: answers commands from a table, records every
// call, and delivers events to the page's listeners.
//
//   const shell = installFakeShell({ has_access_token: true, get_profile: profile });
//   render(<App />);
//   await shell.emit('auth:success', 'token');
//   expect(shell.calls('run_engine')).toEqual([{ options: {} }]);
//
// An answer is a value (resolved), a function of the arguments (its result or thrown error is
// the answer), or `pending()` / `rejected(text)`. A command without an answer rejects with the
// native side's text for an unknown command.
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import { type Bridge, type ShellEvent, setBridge } from '../shell';

type Args = Record<string, unknown>;
export type Answer = unknown | ((args: Args) => unknown);

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const REJECT = Symbol('reject');
// An answer that rejects with `text`, as a failing command does.
export function rejected(text: string) {
  return { [REJECT]: text };
}

export interface FakeShell {
  bridge: Bridge;
  // Every call in order, as [command, args].
  log: Array<[string, Args]>;
  // The arguments of every call of one command.
  calls(command: string): Args[];
  answer(command: string, answer: Answer): void;
  // Delivers an event to every listener, inside act(), and lets the page settle.
  emit(event: string, payload?: unknown): Promise<void>;
  // How many listeners an event has now.
  listeners(event: string): number;
}

export function installFakeShell(answers: Record<string, Answer> = {}, label = 'main'): FakeShell {
  const table = new Map<string, Answer>(Object.entries(answers));
  const log: Array<[string, Args]> = [];
  const handlers = new Map<number, { event: string; handler: (e: ShellEvent<unknown>) => void }>();
  let next = 1;

  const bridge: Bridge = {
    windowLabel: label,
    invoke: vi.fn(async (command: string, args: Args = {}) => {
      log.push([command, args]);
      if (!table.has(command)) throw `Command ${command} not found`;
      let answer = table.get(command);
      if (typeof answer === 'function') answer = (answer as (a: Args) => unknown)(args);
      answer = await answer;
      if (answer && typeof answer === 'object' && REJECT in answer) throw (answer as never)[REJECT];
      return answer;
    }),
    listen: vi.fn(async (event: string, handler: (e: ShellEvent<unknown>) => void) => {
      const id = next++;
      handlers.set(id, { event, handler });
      return async () => {
        handlers.delete(id);
      };
    }),
  };
  setBridge(bridge);

  return {
    bridge,
    log,
    calls: (command) => log.filter(([c]) => c === command).map(([, a]) => a),
    answer: (command, answer) => void table.set(command, answer),
    emit: async (event, payload = null) => {
      await act(async () => {
        for (const [id, h] of [...handlers]) {
          if (h.event === event) h.handler({ event, id, payload });
        }
      });
    },
    listeners: (event) => [...handlers.values()].filter((h) => h.event === event).length,
  };
}
