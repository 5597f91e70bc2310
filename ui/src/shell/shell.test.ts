import { afterEach, describe, expect, it, vi } from "vitest";
import {
  type Bridge,
  NotInShellError,
  getCurrentWindow,
  inShell,
  invoke,
  listen,
  openUrl,
  setBridge,
} from "./index";

function fakeBridge(label = "main") {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const bridge: Bridge = {
    windowLabel: label,
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === "fails") throw "Command fails not found";
      return { echoed: command };
    }),
    listen: vi.fn(async () => async () => {}),
  };
  return { bridge, calls };
}

afterEach(() => setBridge(undefined));

describe("outside the shell", () => {
  it("tells callers it has no bridge", async () => {
    expect(inShell()).toBe(false);
    expect(() => getCurrentWindow()).toThrow(NotInShellError);
    await expect(invoke("get_news")).rejects.toBeInstanceOf(NotInShellError);
    await expect(openUrl("https://example.com")).rejects.toBeInstanceOf(NotInShellError);
  });
});

describe("inside the shell", () => {
  it("passes commands and their answers and error texts through", async () => {
    const { bridge, calls } = fakeBridge();
    setBridge(bridge);
    expect(inShell()).toBe(true);
    await expect(invoke("get_news")).resolves.toEqual({ echoed: "get_news" });
    await expect(invoke("fails")).rejects.toBe("Command fails not found");
    expect(calls[0]).toEqual(["get_news", {}]);
  });

  it("acts on the page's own window and opens URLs through the opener", async () => {
    const { bridge, calls } = fakeBridge("plugin-7");
    setBridge(bridge);
    const win = getCurrentWindow();
    expect(win.label).toBe("plugin-7");
    await win.minimize();
    await win.close();
    await openUrl("https://example.com/a");
    expect(calls).toEqual([
      ["plugin:window|minimize", { label: "plugin-7" }],
      ["plugin:window|close", { label: "plugin-7" }],
      ["plugin:opener|open_url", { url: "https://example.com/a" }],
    ]);
  });

  it("listens through the bridge and hands back its unlisten", async () => {
    const { bridge } = fakeBridge();
    setBridge(bridge);
    const handler = vi.fn();
    const unlisten = await listen("auth:success", handler);
    expect(bridge.listen).toHaveBeenCalledWith("auth:success", handler);
    await expect(unlisten()).resolves.toBeUndefined();
  });
});
