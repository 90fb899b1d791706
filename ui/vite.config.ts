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
