// Reader memory beside pdf.js alone, on the stored manual.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { launchBrowser, openPage } from '../../tests/e2e/web/harness.mjs';
import { QUERY } from './documents.mjs';
import { installHelpers, residentSize, webProcesses } from './support.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MiB = 1024 * 1024;
const mib = (bytes) => `${(bytes / MiB).toFixed(0).padStart(5)} MiB`;

// Each side in a fresh browser of its own, started after the one before it is closed, so nothing
// an earlier figure left behind counts; the sides in turns (pdf.js alone, reader, reader, pdf.js alone), so
// both meet the same load. Chromium: the JS heap after a full collection (and, after the idle
// release, how much of it is compiled code) and the renderers' resident size; WebKitGTK: the
// resident size of its web processes.

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return '';
  }
}

/** The renderer processes (Chromium) or web processes (WebKitGTK) this run started. */
async function pageProcesses(chromium, own) {
  if (!chromium) return webProcesses();
  const cdp = await own.context.browser().newBrowserCDPSession();
  try {
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    // Not the renderer of the browser's own interface: it is the same whichever side runs.
    return processInfo.filter((p) => p.type === 'renderer' && !commandLine(p.id).includes('--top-chrome-webui')).map((p) => p.id);
  } finally {
    await cdp.detach();
  }
}

/** The bytes of compiled code (machine code, bytecode and their tables) in a heap snapshot taken now. */
async function compiledCode(cdp) {
  const chunks = [];
  const collect = ({ chunk }) => chunks.push(chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', collect);
  try {
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  } finally {
    cdp.off('HeapProfiler.addHeapSnapshotChunk', collect);
  }
  const { snapshot, nodes } = JSON.parse(chunks.join(''));
  const fields = snapshot.meta.node_fields;
  const code = snapshot.meta.node_types[0].indexOf('code');
  const [type, size] = [fields.indexOf('type'), fields.indexOf('self_size')];
  let bytes = 0;
  for (let i = 0; i < nodes.length; i += fields.length) if (nodes[i + type] === code) bytes += nodes[i + size];
  return bytes;
}

/** With `parts`, the heap's compiled code too: code the page ran, which the engine compiled and keeps, not data it holds. */
async function memoryNow(own, cdp, { parts = false } = {}) {
  let heap = NaN;
  let code = NaN;
  if (cdp) {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    heap = metrics.find((m) => m.name === 'JSHeapUsedSize').value;
    if (parts) code = await compiledCode(cdp);
  }
  return { heap, code, rss: residentSize(await pageProcesses(cdp !== null, own)) };
}

/** Opens the stored manual in a fresh page as `side` does, then reads its memory. */
async function memoryOf({ chromium, harness, pageUrl }, side, stored) {
  if (process.env.OSKEL_BENCH_VERBOSE) console.error(`memory: ${side}`);
  // A browser of its own: in WebKitGTK pages of one browser share a web process, and with it
  // what the pages before left in its heap. The last one's processes are gone first.
  for (const end = Date.now() + 10_000; Date.now() < end && !chromium && webProcesses().length > 0; ) await sleep(200);
  const own = await launchBrowser();
  const { page } = await openPage(own, harness, pageUrl);
  try {
    const cdp = chromium ? await page.context().newCDPSession(page) : null;
    await cdp?.send('Performance.enable');
    // Only plain evaluations from here on: Playwright's locators and waits would put its own
    // selector engine (a script of some 330 KiB and its compiled code) into the page's heap.
    for (const end = Date.now() + 60_000; !(await page.evaluate(() => Boolean(window.__pdfjs && window.oskel?.library))); ) {
      if (Date.now() > end) throw new Error('the reader page did not start');
      await sleep(100);
    }
    await installHelpers(page);
    if (side === 'empty') {
      await sleep(2000);
      return { released: await memoryNow(own, cdp, { parts: true }) };
    }
    if (side === 'bare') {
      // pdf.js alone: every page's text read (a find), every page drawn, then its cleanup.
      await page.evaluate(
        async ({ path, query }) => {
          const { openPdf } = window.__pdfjs;
          const task = await openPdf(new Uint8Array(await window.oskel.library.readPdf(path)));
          const doc = await task.promise;
          const canvas = document.createElement('canvas');
          const ratio = Math.min(devicePixelRatio, 2);
          let hits = 0;
          for (let n = 1; n <= doc.numPages; n++) {
            const page = await doc.getPage(n);
            hits += (await page.getTextContent()).items.map((i) => i.str ?? '').join(' ').toLowerCase().split(query).length - 1;
            const viewport = page.getViewport({ scale: ratio });
            canvas.width = viewport.width;
            canvas.height = viewport.height;
            await page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
          }
          canvas.width = 0;
          window.__kept = { task, doc, hits };
          return hits;
        },
        { path: stored, query: QUERY.toLowerCase() },
      );
      const full = await memoryNow(own, cdp);
      await page.evaluate(async () => {
        await window.__kept.doc.cleanup();
        return null;
      });
      await sleep(2000);
      return { full, released: await memoryNow(own, cdp, { parts: true }) };
    }
    // The reader: open, a find, a full scroll to the end drawing on the way, then the idle release.
    await page.evaluate(async ({ path }) => {
      window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: path, title: 'Manual', paperId: 'bench-manual' } }));
      await window.__until(() => window.__drawn(1));
    }, { path: stored });
    await page.evaluate(async (query) => {
      const input = document.querySelector('input[aria-label="Search in document"]');
      const type = (text) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      type(query);
      await window.__until(() => /^[1-9]\d*\/\d+$/.test(document.querySelector('.reader-search-count')?.textContent ?? ''));
      type('');
    }, QUERY);
    await page.evaluate(async () => {
      const scroll = document.querySelector('.pdfv-scroll');
      scroll.scrollTop = 0;
      while (scroll.scrollTop + scroll.clientHeight < scroll.scrollHeight - 1) {
        scroll.scrollTop += 800;
        await new Promise((r) => setTimeout(r, 16));
      }
      await new Promise((r) => setTimeout(r, 1500));
    });
    const full = await memoryNow(own, cdp);
    await sleep(32_000);
    return { full, released: await memoryNow(own, cdp, { parts: true }) };
  } finally {
    await own.close();
  }
}

/** Prints the memory figures for `manual`, stored through `harness`, read in the page at `pageUrl`. */
export async function memoryFigures({ chromium, harness, pageUrl, manual }) {
  const run = { chromium, harness, pageUrl };
  await harness.pickPdfs([manual]);
  const { path: stored } = await harness.invoke('library_store_pdf', { paperId: 'bench-manual', sourcePath: manual });
  const empty = await memoryOf(run, 'empty', stored);
  const runs = { bare: [], reader: [] };
  for (const side of ['bare', 'reader', 'reader', 'bare']) runs[side].push(await memoryOf(run, side, stored));
  const load = loadavg().map((x) => x.toFixed(1)).join(' ');
  const both = (m) => (chromium ? `heap ${(m.heap / MiB).toFixed(1).padStart(5)} MiB, renderers ${mib(m.rss)}` : `web processes ${mib(m.rss)}`);
  const ratio = (a, b) => (chromium ? `×${(a.heap / b.heap).toFixed(2)} heap, ×${(a.rss / b.rss).toFixed(2)} resident` : `×${(a.rss / b.rss).toFixed(2)}`);
  console.log(`memory, each side in a fresh browser, in turns (goal ≤ 1.2× pdf.js alone after its cleanup)   load average ${load}`);
  console.log(`  the page with nothing opened: ${both(empty.released)}${chromium ? `, of it compiled code ${(empty.released.code / MiB).toFixed(1)} MiB` : ''}`);
  for (let i = 0; i < 2; i++) {
    const r = runs.reader[i];
    const b = runs.bare[1 - i];
    console.log(`  turn ${i + 1}: after a full scroll ${both(r.full)}   pdf.js alone after drawing every page: ${both(b.full)}`);
    console.log(`          after the idle release ${both(r.released)} ${ratio(r.released, b.released)}   pdf.js alone after its cleanup: ${both(b.released)}`);
    if (chromium) {
      const data = (m) => m.heap - m.code;
      console.log(`          of the heap, compiled code ${(r.released.code / MiB).toFixed(1)} MiB, the rest ${(data(r.released) / MiB).toFixed(1)} MiB ×${(data(r.released) / data(b.released)).toFixed(2)}   pdf.js alone: ${(b.released.code / MiB).toFixed(1)} MiB, the rest ${(data(b.released) / MiB).toFixed(1)} MiB`);
    }
  }
}
