import { defineConfig } from 'vite';
import { pdfjsAssets } from './vite.config';

// The workspace alone on a page, for its browser tests while no frame hosts it.
export default defineConfig({
  base: '/',
  // Module workers, as the application builds them (vite.config.ts).
  worker: { format: 'es' },
  plugins: [pdfjsAssets()],
  build: {
    rollupOptions: {
      input: 'workspace-page.html',
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
    outDir: '../out/workspace-page',
    emptyOutDir: true,
  },
});
