import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
  build: {
    outDir: '../out/renderer',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
  },
});
