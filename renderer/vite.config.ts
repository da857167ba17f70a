import { cpSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';

// pdf.js fetches character maps and standard fonts at run time, relative to the page.
export function pdfjsAssets(): Plugin {
  const from = resolve(__dirname, 'node_modules/pdfjs-dist');
  let outDir = '';
  return {
    name: 'oskel-pdfjs-assets',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      for (const dir of ['cmaps', 'standard_fonts']) cpSync(join(from, dir), join(outDir, 'pdfjs', dir), { recursive: true });
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [pdfjsAssets()],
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
