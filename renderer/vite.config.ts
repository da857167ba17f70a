import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
  build: {
    rollupOptions: {
      // lucide-react marks its modules "use client"; meaningless in this single-page bundle.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
    outDir: '../out/renderer',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
  },
});
