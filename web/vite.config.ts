import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The frame's script is fetched and compiled beside the entry, not only once
// the entry has run and asked for it.
function preload_app(): Plugin {
  return {
    name: 'preload-app',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter((c) => c.type === 'chunk' && !c.isEntry);
        return chunks.map((c) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `/${c.fileName}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// One stylesheet and no inline script: the back end computes the entry
// script's hash for the page's security policy at build time. The entry is
// small (the socket and the first reads); the frame and the screens are a
// second script it loads.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  plugins: [preload_app()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/app-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: { environment: 'node', include: ['src/**/*.test.ts', 'src/**/*.test.tsx'] },
});
