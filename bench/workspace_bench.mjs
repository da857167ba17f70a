// Manuscript workspace figures, each beside a reference measured in the same run:
//   compile-to-preview (save → PDF drawn) beside the latex_compile command alone;
//   parseSyncTex on a real 300-page .synctex.gz beside a bare line split and a gunzip of it,
//   and its decoding in the page's SyncTeX worker with the page thread's longest stall meanwhile;
//   key-to-paint in the workspace editor holding a 1 MB manuscript beside a bare CodeMirror
//   and a plain textarea holding the same text on the same page.
// Runs the workspace test page in headless Chromium against build/oskel-harness with real TeX.
// Prints figures only; nothing here passes or fails on a time.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { harnessMissing, launchBrowser, openPage, ROOT, serveStatic, startHarness } from '../tests/e2e/web/harness.mjs';

const RENDERER = join(ROOT, 'renderer');
const PAGE = join(ROOT, 'out/workspace-page');
const ROUNDS = Number(process.env.OSKEL_BENCH_ROUNDS ?? 5);
const KEYS = 120;

const missing = harnessMissing();
if (missing) {
  console.log(`workspace bench skipped: ${missing}`);
  process.exit(0);
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95), min: s[0], max: s[s.length - 1] };
};
const fmt = (ms) => `${ms.toFixed(1)} ms`;
const line = (label, st) => `  ${label.padEnd(52)} median ${fmt(st.median).padStart(10)}   p95 ${fmt(st.p95).padStart(10)}   (n=${st.n})`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- manuscripts -----------------------------------------------------------------------------

const WORDS = 'model data result method sample measure effect theory analysis figure estimate error bound signal value series process variable study evidence'.split(' ');
function paragraph(seed) {
  const out = [];
  for (let s = 0; s < 6; s++) {
    const n = 10 + ((seed + s) % 9);
    const words = Array.from({ length: n }, (_, i) => WORDS[(seed * 7 + s * 3 + i * 5) % WORDS.length]);
    words[0] = words[0][0].toUpperCase() + words[0].slice(1);
    if (s % 3 === 1) words.splice(3, 0, `$x_{${s}}^2 + y$`);
    if (s % 4 === 2) words.push(`\\emph{${WORDS[seed % WORDS.length]}}`);
    out.push(`${words.join(' ')}.`);
  }
  return out.join(' ');
}
function body(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const p = (i % 30 === 0 ? `\\section{Part ${i / 30 + 1}}\n\n` : '') + paragraph(i) + '\n\n';
    parts.push(p);
    size += Buffer.byteLength(p);
  }
  return parts.join('');
}
const PREAMBLE = '\\documentclass{article}\n\\begin{document}\n';

/** A small two-file manuscript (a few pages) for the compile figures. */
function smallManuscript() {
  const dir = mkdtempSync(join(tmpdir(), 'oskel-bench-small-'));
  mkdirSync(join(dir, 'sections'));
  writeFileSync(join(dir, 'main.tex'), `${PREAMBLE}\\section{Start}\nEdited word: start.\n\n\\input{sections/body}\n\\end{document}\n`);
  writeFileSync(join(dir, 'sections/body.tex'), body(12_000));
  return dir;
}

/** A single main.tex of `bytes` (1 MB of this text sets about 290 pages). */
function largeManuscript(bytes) {
  const dir = mkdtempSync(join(tmpdir(), 'oskel-bench-large-'));
  const head = `${PREAMBLE}\\section{Start}\n`;
  const tail = '\\end{document}\n';
  writeFileSync(join(dir, 'main.tex'), head + body(bytes - head.length - tail.length) + tail);
  return dir;
}

// --- bench-only bundle: a bare CodeMirror and parseSyncTex for the page ---------------------

async function buildBenchBundle(outDir) {
  const require = createRequire(join(RENDERER, 'package.json'));
  const vite = await import(pathToFileURL(require.resolve('vite')).href);
  // A virtual entry placed in the renderer's tree so that its imports resolve like the app's.
  const entry = join(RENDERER, 'src/__workspace_bench_entry.ts');
  const code = `
    import { basicSetup } from 'codemirror';
    import { EditorView } from '@codemirror/view';
    import { StreamLanguage } from '@codemirror/language';
    import { stex } from '@codemirror/legacy-modes/mode/stex';
    import { parseSyncTex } from './bridge/synctex/index';
    import { decodeSyncTex } from './bridge/synctex/cache';
    window.__bench = {
      bareEditor(parent, doc) {
        return new EditorView({ doc, parent, extensions: [basicSetup, StreamLanguage.define(stex), EditorView.lineWrapping] });
      },
      parseSyncTex,
      decodeSyncTex,
    };`;
  await vite.build({
    root: RENDERER,
    configFile: false,
    logLevel: 'error',
    define: { 'process.env.NODE_ENV': '"production"' },
    plugins: [{ name: 'bench-entry', enforce: 'pre', resolveId: (id) => (id === entry ? entry : null), load: (id) => (id === entry ? code : null) }],
    build: { outDir, emptyOutDir: true, minify: true, lib: { entry, formats: ['iife'], name: 'workspaceBench', fileName: () => 'bench.js' } },
  });
  return join(outDir, 'bench.js');
}

// --- page instrumentation ----------------------------------------------------------------------

// Records when a PDF page lands on a visible preview canvas (after the frame that shows it),
// and when the user's save or compile began.
function instrument() {
  window.__draws = [];
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    const result = draw.apply(this, args);
    if (this.canvas?.classList?.contains('pdfv-canvas')) requestAnimationFrame(() => window.__draws.push(performance.now()));
    return result;
  };
  window.__start = null;
  document.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key === 's') window.__start = e.timeStamp; }, true);
  document.addEventListener('pointerdown', (e) => { if (e.target.closest?.('button')?.textContent?.trim() === 'Compile') window.__start = e.timeStamp; }, true);
  // Key-to-paint: from the key event to the task after the next frame.
  window.__typing = null;
  document.addEventListener('keydown', (e) => {
    const sink = window.__typing;
    if (!sink) return;
    const t0 = e.timeStamp;
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => sink.push(performance.now() - t0);
      ch.port2.postMessage(0);
    });
  }, true);
}

async function waitFor(check, what, timeout = 120_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** Waits until no compile runs or is pending and no PDF draw happens for a while. */
async function quiesce(page) {
  const snapshot = () =>
    page.evaluate(() => ({
      compiles: window.__oskelTest.invoked.filter((n) => n === 'latex_compile').length,
      draws: window.__draws.length,
      idle: !document.querySelector('button[aria-busy="true"]') && [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Compile' && !b.disabled),
    }));
  let before = await snapshot();
  for (;;) {
    await sleep(2_500);
    const now = await snapshot();
    if (now.idle && now.compiles === before.compiles && now.draws === before.draws) return;
    before = now;
  }
}

/** One save-to-preview: change the text, start with `act`, and time to the first draw after it. */
async function saveToPreview(page, act) {
  await quiesce(page);
  const editor = page.locator('[data-segment][data-path="main.tex"] .cm-content').first();
  await editor.click();
  await page.keyboard.press('Control+Home');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('End');
  await page.keyboard.type(' x');
  await page.evaluate(() => { window.__start = null; window.__draws.length = 0; });
  await act();
  return waitFor(
    () => page.evaluate(() => (window.__start != null && window.__draws.length ? window.__draws[0] - window.__start : null)),
    'the rebuilt PDF to be drawn',
  );
}

async function typing(page, focus) {
  await focus();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('warm up ', { delay: 40 });
  await page.evaluate(() => { window.__typing = []; });
  const text = 'the quick brown fox jumps over the lazy dog '.repeat(4).slice(0, KEYS);
  await page.keyboard.type(text, { delay: 50 });
  await sleep(300);
  return page.evaluate(() => { const got = window.__typing; window.__typing = null; return got; });
}

// --- run ---------------------------------------------------------------------------------------

const built = spawnSync('npx', ['vite', 'build', '--config', 'vite.workspace-page.config.ts', '--logLevel', 'error'], { cwd: RENDERER, stdio: 'inherit' });
if (built.status !== 0) throw new Error('the workspace page must build');
const scratch = mkdtempSync(join(tmpdir(), 'oskel-bench-'));
const bundle = readFileSync(await buildBenchBundle(join(scratch, 'bundle')), 'utf8');
const small = smallManuscript();
const large = largeManuscript(1_000_000);
const long = largeManuscript(1_040_000);
const server = await serveStatic(PAGE);
const browser = await launchBrowser();
const harness = await startHarness();

console.log(`cores: ${cpus().length}`);
try {
  // Compile to preview.
  await harness.answerNextDialog(small);
  let { page } = await openPage(browser, harness, `${server.url}/workspace-page.html?root=${encodeURIComponent(small)}`, { beforeLoad: (p) => p.addInitScript(instrument) });
  await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
  await page.locator('[data-segment][data-path="main.tex"] .cm-content').first().waitFor();

  await harness.invoke('latex_compile', { root: small, mainTexPath: 'main.tex' }); // warms the TeX caches
  const compileButton = page.getByRole('button', { name: 'Compile', exact: true });
  const command = [];
  const onDemand = [];
  const background = [];
  // Interleaved, so that a busy machine weighs on the reference and the figures alike.
  for (let i = 0; i < ROUNDS; i++) {
    await quiesce(page);
    const t0 = performance.now();
    await harness.invoke('latex_compile', { root: small, mainTexPath: 'main.tex' });
    command.push(performance.now() - t0);
    onDemand.push(await saveToPreview(page, () => compileButton.click()));
    background.push(await saveToPreview(page, () => page.keyboard.press('Control+s')));
  }
  const pages = await page.locator('[data-testid="compiled-pdf"]').getAttribute('data-pages');
  console.log(`compile to preview (manuscript of ${pages} pages, main.tex + one \\input file)`);
  console.log(line('latex_compile through the harness (reference)', stats(command)));
  console.log(line('Compile button → PDF drawn (saves first)', stats(onDemand)));
  console.log(line('Ctrl+S → background compile → PDF drawn', stats(background)));
  console.log('  (the background road waits the 1 s debounce before compiling)');
  await page.close();

  // SyncTeX of a real 300-page document, compiled by the latex_compile command.
  await harness.answerNextDialog(long);
  await harness.invoke('project_open_root', { root: long });
  const { pdfPath, log } = await harness.invoke('latex_compile', { root: long, mainTexPath: 'main.tex' });
  const pageCount = /Output written on .*\((\d+) pages?/.exec(log)?.[1] ?? '?';
  const synctexPath = pdfPath.replace(/\.pdf$/, '.synctex.gz');
  const gz = readFileSync(synctexPath);

  // Typing in the 1 MB manuscript.
  await harness.answerNextDialog(large);
  ({ page } = await openPage(browser, harness, `${server.url}/workspace-page.html?root=${encodeURIComponent(large)}`, { beforeLoad: (p) => p.addInitScript(instrument) }));
  await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 60_000 });
  const editor = page.locator('[data-segment][data-path="main.tex"] .cm-content').first();
  await editor.waitFor({ timeout: 60_000 });
  // Evaluated rather than added as a script tag: the page's policy refuses inline scripts.
  await page.evaluate(bundle);
  await quiesce(page);

  // One lookup through the bridge starts the page's SyncTeX worker (and checks that it answers).
  const first = await page.evaluate((root) => window.oskel.project.synctexReverse(root, 'main.tex', 1, 200, 300), long);
  if (first.relFile !== 'main.tex') throw new Error(`the bridge's reverse lookup failed: ${JSON.stringify(first)}`);
  const synctex = await page.evaluate(async ({ gzBase64, rounds }) => {
    const { parseSyncTex, decodeSyncTex } = window.__bench;
    // The longest the page's thread goes without running a task while `work` runs.
    const longestStall = async (work) => {
      let last = performance.now();
      let longest = 0;
      let running = true;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (running) channel.port2.postMessage(0);
      };
      channel.port2.postMessage(0);
      const t0 = performance.now();
      await work();
      const elapsed = performance.now() - t0;
      running = false;
      return { elapsed, stall: Math.max(longest, performance.now() - last) };
    };
    const binary = atob(gzBase64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    const gunzip = async () => new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'))).text();
    const text = await gunzip();
    let lines = 0;
    const runs = {
      parse: () => parseSyncTex(text),
      decode: () => decodeSyncTex({ mtimeMs: 0, gzBase64 }),
      split: () => { lines = text.split('\n').length; },
      gunzip,
    };
    const times = Object.fromEntries(Object.keys(runs).map((k) => [k, []]));
    // Round 0 warms up; the rounds interleave the measured runs with their references.
    for (let i = 0; i <= rounds; i++) {
      for (const [name, fn] of Object.entries(runs)) {
        const t0 = performance.now();
        await fn();
        if (i > 0) times[name].push(performance.now() - t0);
      }
    }
    const index = parseSyncTex(text);

    // The page's own SyncTeX worker, as the bridge starts it: a query with a new modification
    // time decodes and reads the file there; one with the same time only looks up.
    const url = performance.getEntriesByType('resource').map((e) => e.name).find((n) => /\/worker-[^/]+\.js$/.test(n));
    const worker = new Worker(url, { type: 'module' });
    let id = 0;
    // As the bridge sends them: the file text only for a document the worker does not hold yet.
    const ask = (mtimeMs, withText) =>
      new Promise((resolve) => {
        const mine = ++id;
        const done = (event) => {
          if (event.data.id !== mine) return;
          worker.removeEventListener('message', done);
          resolve(event.data);
        };
        worker.addEventListener('message', done);
        worker.postMessage({ id: mine, key: 'bench', mtimeMs, gzBase64: withText ? gzBase64 : undefined, query: { op: 'reverse', root: '/', page: 1, x: 100, y: 100 } });
      });
    const worker_ = { miss: [], hit: [], stall: [], mainStall: [] };
    for (let i = 0; i <= rounds; i++) {
      const miss = await longestStall(() => ask(i + 1, true));
      const hit = await longestStall(() => ask(i + 1, false));
      const main = await longestStall(() => decodeSyncTex({ mtimeMs: 0, gzBase64 }));
      if (i === 0) continue;
      worker_.miss.push(miss.elapsed);
      worker_.hit.push(hit.elapsed);
      worker_.stall.push(miss.stall);
      worker_.mainStall.push(main.stall);
    }
    worker.terminate();
    return { mb: text.length / 1e6, pages: index?.pages.size ?? 0, lines, ...times, worker: worker_ };
  }, { gzBase64: gz.toString('base64'), rounds: ROUNDS * 2 });
  console.log(`parseSyncTex (real .synctex.gz of a ${pageCount}-page manuscript by pdflatex, ${synctex.pages} in the index, ${synctex.mb.toFixed(1)} MB, ${synctex.lines} lines; in Chromium)`);
  console.log(line('text.split("\\n") of the same text (reference)', stats(synctex.split)));
  console.log(line('gunzip alone (reference)', stats(synctex.gunzip)));
  console.log(line('parseSyncTex', stats(synctex.parse)));
  console.log(line('decodeSyncTex (base64 + gunzip + parse)', stats(synctex.decode)));
  const decodeInWorker = synctex.worker.miss.map((m, i) => m - synctex.worker.hit[i]);
  console.log(line('in the worker: query that decodes (new file)', stats(synctex.worker.miss)));
  console.log(line('in the worker: query from the held index', stats(synctex.worker.hit)));
  console.log(line('in the worker: decode + parse (the difference)', stats(decodeInWorker)));
  console.log(`  decode + parse in the worker / gunzip alone: ${(stats(decodeInWorker).median / stats(synctex.gunzip).median).toFixed(2)} (goal at most 2)`);
  console.log(line("page thread's longest stall while the worker decodes", stats(synctex.worker.stall)));
  console.log(line("page thread's longest stall decoding on it (reference)", stats(synctex.worker.mainStall)));

  const workspace = await typing(page, () => editor.click());
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'bench-box';
    box.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#fff;display:flex';
    document.body.append(box);
  });
  const text = readFileSync(join(large, 'main.tex'), 'utf8');
  await page.evaluate((doc) => {
    const host = document.createElement('div');
    host.style.cssText = 'flex:1;overflow:auto;height:100%';
    document.getElementById('bench-box').append(host);
    window.__bareView = window.__bench.bareEditor(host, doc);
  }, text);
  const bare = await typing(page, () => page.evaluate(() => window.__bareView.focus()));
  await page.evaluate((doc) => {
    const box = document.getElementById('bench-box');
    box.replaceChildren();
    const area = document.createElement('textarea');
    area.id = 'bench-area';
    area.style.cssText = 'flex:1;height:100%';
    area.value = doc;
    box.append(area);
  }, text);
  const plain = await typing(page, () => page.locator('#bench-area').focus());
  console.log(`typing, key to paint (main.tex of ${(Buffer.byteLength(text) / 1e6).toFixed(2)} MB, ${text.split('\n').length} lines; ${KEYS} keys at 50 ms apart)`);
  console.log(line('plain textarea, same text (reference)', stats(plain)));
  console.log(line('bare CodeMirror + stex, same text (reference)', stats(bare)));
  console.log(line('workspace editor (ManuscriptView)', stats(workspace)));
} finally {
  await browser.close();
  await harness.stop();
  await server.close();
  for (const dir of [small, large, long, scratch]) rmSync(dir, { recursive: true, force: true });
}
