import { defineConfig } from 'vite';

// The citation network alone on a page, for its benches.
export default defineConfig({
  base: '/',
  // Module workers, as the application builds them (vite.config.ts).
  worker: { format: 'es' },
  build: {
    rollupOptions: {
      input: 'network-page.html',
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
    outDir: '../out/network-page',
    emptyOutDir: true,
  },
});
