/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The native build points NUVO_UI_OUT_DIR at a folder in its own build tree; the asset generator
// embeds whatever lands there, so the output must stay exactly the page, its one script, its one
// stylesheet and the logo.
const outDir = process.env.NUVO_UI_OUT_DIR || 'dist';

export default defineConfig({
  // esbuild's automatic JSX runtime is all the React support the build needs.
  esbuild: { jsx: 'automatic' },
  build: {
    outDir,
    // The folder usually lies outside ui/, where Vite would not empty it on its own.
    emptyOutDir: true,
    sourcemap: false,
    // The page is served from the program itself: no preload polyfill, no inlined helpers.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    // Let tests read the stylesheets as text (`?raw`); Vitest blanks CSS by default.
    css: true,
  },
});
