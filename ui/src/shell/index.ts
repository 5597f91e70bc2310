// The one bridge between the page and the native side. Every call to the program goes through
// this module, so tests can replace it whole (setBridge).

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

// What the shell injects into every page as window.__NUVO_IPC__.
export interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<UnlistenFn>;
  windowLabel: string;
}

declare global {
  interface Window {
    __NUVO_IPC__?: Bridge;
  }
}

// Thrown by the window and opener helpers when the page runs outside the shell (a plain browser
// or a test without a bridge).
export class NotInShellError extends Error {
  constructor() {
    super("not running inside Nuvo Manager");
    this.name = "NotInShellError";
  }
}

let replacement: Bridge | undefined;

// Replaces the injected bridge (tests); undefined goes back to the injected one.
export function setBridge(bridge: Bridge | undefined): void {
  replacement = bridge;
}

function bridge(): Bridge {
  const found = replacement ?? (typeof window !== "undefined" ? window.__NUVO_IPC__ : undefined);
  if (!found) throw new NotInShellError();
  return found;
}

export function inShell(): boolean {
  try {
    bridge();
    return true;
  } catch {
    return false;
  }
}

// Calls a command; rejects with the command's error text.
export async function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return (await bridge().invoke(command, args)) as T;
}

// Listens to an application event; the answer stops listening.
export async function listen<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (event: ShellEvent<unknown>) => void);
}

export interface ShellWindow {
  readonly label: string;
  minimize(): Promise<void>;
  close(): Promise<void>;
}

// The window that holds this page.
export function getCurrentWindow(): ShellWindow {
  const b = bridge();
  const label = b.windowLabel;
  return {
    label,
    minimize: async () => {
      await b.invoke("plugin:window|minimize", { label });
    },
    close: async () => {
      await b.invoke("plugin:window|close", { label });
    },
  };
}

// Opens a URL in the default browser (only http, https, mailto and tel are allowed).
export async function openUrl(url: string): Promise<void> {
  await bridge().invoke("plugin:opener|open_url", { url });
}
