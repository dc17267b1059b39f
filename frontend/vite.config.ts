import { defineConfig } from 'vite';
import type { PreRenderedAsset } from 'rollup';

// The backend embeds exactly these four files and the page refers to them by these names, so
// the build writes fixed names instead of content hashes.
export const webFiles = {
  page: 'index.html',
  script: 'assets/index-RstylavK.js',
  styleSheet: 'assets/index-DiHd3vLW.css',
  logo: 'assets/dravin-icon-CrgVB0dZ.png',
} as const;

function assetFileName(asset: PreRenderedAsset): string {
  const name = asset.names[0] ?? '';
  if (name.endsWith('.css')) return webFiles.styleSheet;
  if (name === 'dravin-icon.png') return webFiles.logo;
  // Anything else would be a fifth file that the backend does not embed; check-dist refuses it.
  return 'assets/[name]-[hash][extname]';
}

export default defineConfig({
  base: '/',
  publicDir: false,
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  build: {
    outDir: '../frontend-dist',
    emptyOutDir: true,
    // The logo must stay a file of its own (the sidebar's img), never a data: URL.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    // The polyfill would be one more script; the web view supports module preloading itself.
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: webFiles.script,
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: assetFileName,
        inlineDynamicImports: true,
      },
    },
  },
});
