// Vitest set-up for every page test: jest-dom's matchers, a clean DOM, bridge and notice toasts after
// each test, and the browser APIs that jsdom lacks but the widget library uses.
import '@testing-library/jest-dom/vitest';
import { act, cleanup, configure } from '@testing-library/react';
import { message } from 'antd';
import { afterEach, vi } from 'vitest';
import { setBridge } from '../shell';

// The widget library's first render in jsdom can take seconds on a busy machine.
configure({ asyncUtilTimeout: 15000 });

if (!window.matchMedia) {
  Object.defineProperty(window, 'matchMedia', {
    writable: true,
    value: (query: string) => ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }),
  });
}

if (!window.ResizeObserver) {
  window.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}

afterEach(async () => {
  // An open notice toast lives in the widget library's own root: closing it schedules a render,
  // which must run while the test's window still exists, or the last test of a file leaves it
  // to fail after the window is gone.
  await act(async () => {
    message.destroy();
  });
  cleanup();
  setBridge(undefined);
  vi.useRealTimers();
});
