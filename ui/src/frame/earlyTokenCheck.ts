import { invoke } from '../shell';

// The start page asks whether a token is stored as soon as its entry script runs, while the rest
// of the page still loads, so that the page's first drawing already knows the sign-in state: a
// newcomer sees the sign-in modal in that very picture instead of one picture later. The first
// sign-in check of the page takes this answer; every later one asks again.

type Settled = { stored: boolean } | { failed: unknown };

let pending: Promise<unknown> | undefined;
let settled: Settled | undefined;

export function startTokenCheck(): void {
  if (pending) return;
  try {
    pending = invoke('has_access_token');
  } catch (error) {
    pending = Promise.reject(error);
  }
  pending.then(
    (answer) => {
      settled = { stored: Boolean(answer) };
    },
    (error: unknown) => {
      settled = { failed: error };
    },
  );
}

// The answer when it has already arrived: true or false, or undefined while it is still on its
// way (or was never asked, or has been taken).
export function earlyTokenAnswer(): boolean | undefined {
  if (!pending || !settled) return undefined;
  return 'stored' in settled ? settled.stored : false;
}

// The early call for the first check, once; undefined after that or when none was started.
export function takeTokenCheck(): Promise<unknown> | undefined {
  const taken = pending;
  pending = undefined;
  settled = undefined;
  return taken;
}
