// Vitest set-up for every page test: jest-dom's matchers, a clean DOM and bridge after each test,
// and the browser APIs that jsdom lacks but the widget library uses.
import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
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

afterEach(() => {
  cleanup();
  setBridge(undefined);
  vi.useRealTimers();
});
