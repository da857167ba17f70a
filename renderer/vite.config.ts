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

// The page's entry chunk, named after index.html.
const ENTRY_CHUNK = /(^|\/)index-[\w-]+\.js$/;

export default defineConfig({
  base: '/',
  plugins: [pdfjsAssets()],
  // Workers are modules (every one is started with type "module"), so a worker can load part of
  // its code later: the network's drawing worker loads the drawing library only where it can draw.
  worker: { format: 'es' },
  build: {
    rollupOptions: {
      // lucide-react marks its modules "use client"; meaningless in this single-page bundle.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
    // A lazily loaded chunk that shares code with the entry would preload the entry too, and
    // WebKitGTK downloads a module it is asked to preload even while it runs: the entry is loaded
    // before any chunk can be, so it is never preloaded.
    modulePreload: {
      resolveDependencies: (_file, deps, { hostType }) => (hostType === 'js' ? deps.filter((dep) => !ENTRY_CHUNK.test(dep)) : deps),
    },
    outDir: '../out/renderer',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
  },
});
