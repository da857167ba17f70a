import { defineConfig } from 'vite';

// A page showing every kit control, built for the browser tests and their screenshots only.
export default defineConfig({
  base: '/',
  // Module workers, as the application builds them (vite.config.ts).
  worker: { format: 'es' },
  build: {
    rollupOptions: {
      input: 'gallery.html',
      // lucide-react marks its modules "use client"; meaningless in this single-page bundle.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
    outDir: '../out/kit-gallery',
    emptyOutDir: true,
  },
});
