/// <reference types="vitest/config" />
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import { type Plugin, build, defineConfig } from 'vite';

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

// "virtual:antd-styles.css": the widget library's styles for the first picture, rendered once at
// build time (prerender/antdStyles.tsx) into the page's stylesheet, ahead of the page's own rules
// as they would stand at run time. Empty for the page's tests, which look at no styles.
const antdStylesId = 'virtual:antd-styles.css';

function antdStyles(command: 'build' | 'serve', mode: string, settings: PageSettings): Plugin {
  const resolved = '\0' + antdStylesId;
  return {
    name: 'nuvo-antd-styles',
    resolveId: (id) => (id === antdStylesId ? resolved : undefined),
    async load(id) {
      if (id !== resolved) return undefined;
      if (command !== 'build' || mode === 'test') return '';
      // A server-side build of the page (everything bundled, so that the library and the style
      // cache it fills are one copy), run once here.
      const out = mkdtempSync(join(tmpdir(), 'nuvo-antd-styles-'));
      try {
        await build({
          configFile: false,
          root: fileURLToPath(new URL('.', import.meta.url)),
          logLevel: 'error',
          esbuild: { jsx: 'automatic' },
          define: { __NUVO_SETTINGS__: JSON.stringify(settings) },
          ssr: { noExternal: true },
          build: {
            ssr: 'prerender/antdStyles.tsx',
            outDir: out,
            minify: false,
            rollupOptions: {
              output: { entryFileNames: 'antdStyles.mjs' },
              onwarn(warning, warn) {
                if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
                warn(warning);
              },
            },
          },
        });
        const module = await import(pathToFileURL(join(out, 'antdStyles.mjs')).href);
        return await (module.firstPictureStyles as () => Promise<string>)();
      } finally {
        rmSync(out, { recursive: true, force: true });
      }
    },
  };
}

export default defineConfig(({ command, mode }) => ({
  plugins: [tailwindcss(), antdStyles(command, mode, pageSettings(command, mode))],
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
    // One stylesheet, linked from the start page, also for the regions that load later.
    cssCodeSplit: false,
    reportCompressedSize: false,
    // The widget library makes one large script; it is embedded, never fetched over a network.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      // The one stylesheet keeps the start page's name.
      output: {
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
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
