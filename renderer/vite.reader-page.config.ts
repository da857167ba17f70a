import { defineConfig } from 'vite';
import { pdfjsAssets } from './vite.config';

// The reader alone on a page, with pdf.js within reach of the page, for its benchmark.
export default defineConfig({
  base: '/',
  // Module workers, as the application builds them (vite.config.ts).
  worker: { format: 'es' },
  plugins: [pdfjsAssets()],
  build: {
    rollupOptions: {
      input: 'reader-page.html',
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
    outDir: '../out/reader-page',
    emptyOutDir: true,
  },
});
