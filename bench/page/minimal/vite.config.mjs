// Built by page_bench.mjs with the page's own Vite; React comes from web/.
import path from 'node:path';

const here = import.meta.dirname;
const web = path.resolve(here, '../../../web/node_modules');

export default {
  root: here,
  logLevel: 'warn',
  esbuild: { jsx: 'automatic' },
  resolve: { alias: [{ find: /^react-dom(\/.*)?$/, replacement: `${web}/react-dom$1` },
                     { find: /^react(\/.*)?$/, replacement: `${web}/react$1` }] },
  build: {
    outDir: process.env.MINIMAL_OUT,
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true, entryFileNames: 'assets/index-[hash].js' } },
  },
};
