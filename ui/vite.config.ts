/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

// The native build points NUVO_UI_OUT_DIR at a folder in its own build tree; the asset generator
// embeds whatever lands there, so the output must stay exactly the page, its one script, its one
// stylesheet and the logo.
const outDir = process.env.NUVO_UI_OUT_DIR || 'dist';

// The addresses the page needs (sign-in host, product web host, OAuth client id, maker web site)
// come from the native build's settings, which ui/CMakeLists.txt writes as JSON and names in
// NUVO_UI_SETTINGS. The page's own tests run on fixed stand-in values instead.
interface PageSettings {
  signInHost: string;
  webHost: string;
  oauthClientId: string;
  makerSite: string;
}

const testSettings: PageSettings = {
  signInHost: 'signin.test:4443',
  webHost: 'web.test:4444',
  oauthClientId: '00000000-0000-4000-8000-000000000000',
  makerSite: 'https://maker.test/',
};

function pageSettings(command: 'build' | 'serve', mode: string): PageSettings {
  const file = process.env.NUVO_UI_SETTINGS;
  if (!file) {
    if (command === 'build' && mode !== 'test') {
      throw new Error('NUVO_UI_SETTINGS is not set: the page is built by the CMake build');
    }
    return testSettings;
  }
  const read = JSON.parse(readFileSync(file, 'utf8')) as Partial<PageSettings>;
  for (const key of Object.keys(testSettings) as (keyof PageSettings)[]) {
    if (typeof read[key] !== 'string') throw new Error(`${file}: "${key}" is not a text`);
  }
  return read as PageSettings;
}

export default defineConfig(({ command, mode }) => ({
  plugins: [tailwindcss()],
  // esbuild's automatic JSX runtime is all the React support the build needs.
  esbuild: { jsx: 'automatic' },
  define: {
    __NUVO_SETTINGS__: JSON.stringify(pageSettings(command, mode)),
  },
  build: {
    outDir,
    // The folder usually lies outside ui/, where Vite would not empty it on its own.
    emptyOutDir: true,
    sourcemap: false,
    // The page is served from the program itself: no preload polyfill, no inlined helpers.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    // The widget library makes one large script; it is embedded, never fetched over a network.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      onwarn(warning, warn) {
        // The widget library marks its modules "use client" for server rendering; a page bundle
        // has no use for it.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    // The widget library renders slowly in jsdom, the more so on a busy two-core machine.
    testTimeout: 90000,
    // Let tests read the stylesheets as text (`?raw`); Vitest blanks CSS by default.
    css: true,
  },
}));
