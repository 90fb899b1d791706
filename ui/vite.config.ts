import path from 'node:path';
import { defineConfig } from 'vite';

// The built page is embedded into the program and served under a content
// security policy that allows scripts only from the page's own origin, so the
// build must not produce any inline script: the module-preload polyfill is off.
// Every asset (logo, each font file) is emitted as its own hashed file under
// /assets/ instead of being inlined as a data URL.
export default defineConfig({
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  // Each view's stylesheet is a CSS module, so a class name in one view can
  // never restyle another. The generated names are '<stylesheet>_<class>'
  // (e.g. shipping_option): stable across builds and readable, so the browser
  // tests can select by them and the page's markup stays easy to inspect.
  css: {
    modules: {
      localsConvention: 'camelCaseOnly',
      generateScopedName: (local, filename) =>
        `${path.basename(filename.split('?')[0]).replace(/\.module\.css$/, '')}_${local}`,
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1024,
  },
  server: {
    port: 1420,
    strictPort: true,
  },
});
