// PDF reader figures on a 1,300-page, 10 MB PDF set by pdflatex (text, vector figures and images),
// each beside pdf.js alone on the same file in the same page (or, for scrolling, beside the same
// page boxes without the reader):
//   first page painted; the next document's first page right after the manual gave way to it;
//   all page boxes laid out; jump to page 1,000; first and repeated find;
//   main-thread stalls while scrolling; the translated view's round trip at pages 10, 100 and 500
//   beside the translation command alone;
//   memory after a full scroll and after the idle release, each side in a fresh browser of its own;
//   and, where this computer has it, a real 566-page manual's first and second find beside reading
//   all its pages' text with pdf.js alone.
// Runs the reader's page in headless Chromium, then in WebKitGTK (the application window's engine:
// first page, jump, find and memory, beside pdf.js alone there too), against build/oskel-harness.
// OSKEL_BENCH_READER=first, =memory, =find or =next runs only those figures. Prints figures only.
import { spawnSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { ENGINE, harnessMissing, launchBrowser, openPage, ROOT, serveStatic, startHarness } from '../tests/e2e/web/harness.mjs';
import { PAGES, QUERY, readerDocuments } from './reader/documents.mjs';
import { memoryFigures } from './reader/memory.mjs';
import { nextDocumentFigures } from './reader/next.mjs';
import { installHelpers, median, serveRanges } from './reader/support.mjs';

const PAGE = join(ROOT, 'out/reader-page');
// A brisk scroll: 60 pixels a frame is 3,600 pixels (about four pages) a second.
const SCROLL_STEP = 60;
const SCROLL_FRAMES = 400;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MiB = 1024 * 1024;
// A long manual as users have them, with the word most of its pages hold.
const LONG_MANUAL = '/usr/share/doc/texlive-doc/latex/koma-script/scrguide-en.pdf';
const LONG_QUERY = 'option';
const onlyFind = process.env.OSKEL_BENCH_READER === 'find';
// OSKEL_BENCH_READER=next: only the next document's first page after a long one gave way to it.
const onlyNext = process.env.OSKEL_BENCH_READER === 'next';

const missing = harnessMissing();
if (missing) {
  console.log(`reader bench skipped: ${missing}`);
  process.exit(0);
}

const started = Date.now();
const { manual, translatable, big } = readerDocuments();
console.log(`cores: ${cpus().length}; load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}; manual: ${(statSync(manual).size / MiB).toFixed(1)} MiB, scans: ${(statSync(big).size / MiB).toFixed(1)} MiB (set in ${((Date.now() - started) / 1000).toFixed(0)} s, or kept from an earlier run)`);

// --- the page ----------------------------------------------------------------------------------

// The heap and main-thread stalls are read through Chromium's DevTools protocol; WebKitGTK's
// WebDriver has no counterpart, so there memory is the web process's resident size alone.
const chromium = ENGINE === 'chromium';
console.log(`engine: ${chromium ? 'Chromium' : 'WebKitGTK'}`);
// Another build of the page may be measured in its place (OSKEL_BENCH_PAGE_DIR), to set two builds side by side.
const pageDir = process.env.OSKEL_BENCH_PAGE_DIR ?? PAGE;
if (!process.env.OSKEL_BENCH_PAGE_DIR) {
  const built = spawnSync('npx', ['vite', 'build', '--config', 'vite.reader-page.config.ts', '--logLevel', 'error'], { cwd: join(ROOT, 'renderer'), stdio: 'inherit' });
  if (built.status !== 0) throw new Error('the reader page did not build');
}

const server = await serveStatic(pageDir);
const browser = await launchBrowser();
const harness = await startHarness();
const ranges = await serveRanges([manual, big]);
const fmt = (ms) => `${ms.toFixed(0).padStart(7)} ms`;
const line = (label, value, reference, refLabel = 'pdf.js alone') => console.log(`  ${label.padEnd(44)} ${value}   ${refLabel}: ${reference}`);

// Find: timed from the end of the 220 ms debounce until the count of matches is in the page.
const find = async (page, query = QUERY) => {
  await page.getByRole('searchbox', { name: 'Search in document' }).fill('');
  await sleep(300);
  return page.evaluate(async (query) => {
    const input = document.querySelector('input[aria-label="Search in document"]');
    const counted = () => /^[1-9]\d*\/\d+$/.test(document.querySelector('.reader-search-count')?.textContent ?? '');
    const shown = new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        if (!counted()) return;
        watch.disconnect();
        resolve(performance.now());
      });
      watch.observe(input.closest('.kit-search'), { subtree: true, childList: true, characterData: true });
    });
    const start = performance.now() + 220;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, query);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const at = await shown;
    return { ms: at - start, count: document.querySelector('.reader-search-count').textContent };
  }, query);
};

/**
 * The long manual's first find in the reader (every page's text read) and its second (read
 * before), between two readings of all its pages' text by pdf.js alone in the same page, each on
 * a document opened afresh: one request at a time, then a few at once. Null without the manual.
 */
const longManualFind = async (page) => {
  if (!existsSync(LONG_MANUAL)) return null;
  const { path } = await harness.invoke('library_store_pdf', { paperId: 'bench-long-manual', sourcePath: LONG_MANUAL });
  const bare = () =>
    page.evaluate(async (path) => {
      const { openPdf } = window.__pdfjs;
      const out = {};
      for (const [name, inFlight] of [
        ['oneAtATime', 1],
        ['fourAtOnce', 4],
      ]) {
        const task = await openPdf(new Uint8Array(await window.oskel.library.readPdf(path)));
        const doc = await task.promise;
        const pages = await Promise.all(Array.from({ length: doc.numPages }, (_, i) => doc.getPage(i + 1)));
        const t = performance.now();
        let next = 0;
        const reader = async () => {
          while (next < pages.length) await pages[next++].getTextContent();
        };
        await Promise.all(Array.from({ length: inFlight }, reader));
        out[name] = performance.now() - t;
        out.numPages = doc.numPages;
        await task.destroy();
      }
      return out;
    }, path);
  const before = await bare();
  await page.evaluate(async (path) => {
    window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: path, title: 'Long manual', paperId: 'bench-long-manual' } }));
    await window.__until(() => window.__drawn(1));
  }, path);
  await sleep(1000);
  const first = await find(page, LONG_QUERY);
  const second = await find(page, LONG_QUERY);
  await page.getByRole('searchbox', { name: 'Search in document' }).fill('');
  const after = await bare();
  return { before, after, first, second };
};
const longFindFigures = (long) => {
  if (!long) {
    console.log(`  long manual: not on this computer (${LONG_MANUAL})`);
    return;
  }
  const { before, after, first, second } = long;
  const bare = (key) => `${fmt(before[key])} before, ${fmt(after[key])} after`;
  console.log(`  long manual, ${before.numPages} pages, "${LONG_QUERY}" (${first.count}); pdf.js alone reads every page's text, on a fresh document:`);
  line('  first find', fmt(first.ms), bare('oneAtATime'), 'one at a time');
  line('', ' '.repeat(10), bare('fourAtOnce'), 'four at once ');
  console.log(`    ${'second find'.padEnd(42)} ${fmt(second.ms)}   (every page's text read before)`);
};
const DONE = new Error('done');
let failure = null;
try {
  const { page } = await openPage(browser, harness, `${server.url}/reader-page.html`);
  // OSKEL_BENCH_READER=memory: the memory figures only.
  if (process.env.OSKEL_BENCH_READER === 'memory') throw DONE;
  await harness.pickPdfs(existsSync(LONG_MANUAL) ? [manual, big, translatable, LONG_MANUAL] : [manual, big, translatable]);
  const { path: stored } = await harness.invoke('library_store_pdf', { paperId: 'bench-manual', sourcePath: manual });
  const { path: bigStored } = await harness.invoke('library_store_pdf', { paperId: 'bench-scans', sourcePath: big });

  await installHelpers(page);
  await page.evaluate((step) => {
    // When the bytes of the last read arrived: the bridge's transport is the same for both sides.
    const library = window.oskel.library;
    const read = library.readPdf.bind(library);
    library.readPdf = async (path) => {
      const bytes = await read(path);
      window.__bytesAt = performance.now();
      return bytes;
    };
    /** Scrolls `frames` frames by `step` pixels each; long tasks and the longest frame. */
    window.__measureScroll = async (scroll, frames) => {
      const long = [];
      const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => long.push(e.duration)));
      observer.observe({ type: 'longtask' });
      let last = performance.now();
      let worstFrame = 0;
      for (let i = 0; i < frames; i++) {
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        worstFrame = Math.max(worstFrame, now - last);
        last = now;
        scroll.scrollTop += step;
      }
      await new Promise((r) => setTimeout(r, 300));
      observer.disconnect();
      return { over50: long.filter((d) => d > 50).length, worstTask: Math.max(0, ...long), worstFrame };
    };
  }, SCROLL_STEP);

  if (onlyFind) {
    console.log(`  ${'figure'.padEnd(44)} reader`);
    longFindFigures(await longManualFind(page));
    throw DONE;
  }

  // First page painted by ranges: the reader (ranges read through the host) beside pdf.js alone
  // given the same file by ranges over HTTP from a plain local server that honours Range, with the
  // same range transport and chunk size; in turns, three times, the median kept.
  const firstPages = [];
  for (const [name, local, storedPath, url] of onlyNext ? [] : [
    ['manual', manual, stored, ranges.urls[0]],
    ['scans', big, bigStored, ranges.urls[1]],
  ]) {
    const runs = { reader: [], bare: [], reads: 0, bytes: 0, hostRead: [], httpRead: [] };
    // A first round untimed: it starts pdf.js's worker, which the application does once.
    for (let round = 0; round < 4; round++) {
      const timed = (list, value) => round > 0 && list.push(value);
      const bare = await page.evaluate(async (url) => {
          const { openPdfByRanges, RANGE_CHUNK } = window.__pdfjs;
          window.__httpReads = { count: 0, ms: 0 };
          const read = async (offset, length) => {
            const started = performance.now();
            const reply = await fetch(url, { headers: { Range: `bytes=${offset}-${offset + length - 1}` } });
            window.__httpReads.count++;
            window.__httpReads.ms += performance.now() - started;
            if (reply.status !== 206) throw new Error(`range read answered ${reply.status}`);
            return { bytes: new Uint8Array(await reply.arrayBuffer()), total: Number(/\/(\d+)$/.exec(reply.headers.get('Content-Range'))[1]) };
          };
          const t0 = performance.now();
          const first = await read(0, RANGE_CHUNK);
          const task = await openPdfByRanges(first.total, first.bytes, async (o, l) => (await read(o, l)).bytes);
          const doc = await task.promise;
          const page = await doc.getPage(1);
          const viewport = page.getViewport({ scale: Math.min(devicePixelRatio, 2) });
          const canvas = document.createElement('canvas');
          canvas.width = viewport.width;
          canvas.height = viewport.height;
          await page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
          const ms = performance.now() - t0;
          const pages = doc.numPages;
          await task.destroy();
          return { ms, pages, reads: window.__httpReads };
        }, url);
      timed(runs.bare, bare.ms);
      if (round > 0) runs.httpRead.push(bare.reads.ms / bare.reads.count);
      const reader = await page.evaluate(
        async ({ path, title, pages }) => {
          window.__rangeReads = { count: 0, bytes: 0, readMs: 0 };
          const library = window.oskel.library;
          library.__readRange ??= library.readPdfRange.bind(library);
          library.readPdfRange = async (...args) => {
            const started = performance.now();
            const bytes = await library.__readRange(...args);
            window.__rangeReads.readMs += performance.now() - started;
            window.__rangeReads.count++;
            window.__rangeReads.bytes += bytes.byteLength;
            return bytes;
          };
          // Away first, so no page of the document shown before counts as drawn.
          window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: '/nonexistent/none.pdf', title: 'none' } }));
          await window.__until(() => !document.querySelector('[data-page-number] canvas'));
          await new Promise((r) => setTimeout(r, 200));
          window.__rangeReads = { count: 0, bytes: 0, readMs: 0 };
          const t0 = performance.now();
          window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: path, title, paperId: `bench-${title}` } }));
          await window.__until(() => window.__drawn(1));
          const ms = performance.now() - t0;
          const reads = { ...window.__rangeReads };
          // The other pages are read after the first one is drawn; the next round starts once they are in.
          await window.__until(() => window.__laidOut() === pages);
          return { ms, ...reads };
        },
        { path: storedPath, title: name, pages: bare.pages },
      );
      timed(runs.reader, reader.ms);
      runs.reads = reader.count;
      if (round > 0) runs.hostRead.push(reader.readMs / reader.count);
      runs.bytes = reader.bytes;
    }
    firstPages.push({ name, size: statSync(local).size, reader: median(runs.reader), bare: median(runs.bare), reads: runs.reads, bytes: runs.bytes, hostRead: median(runs.hostRead), httpRead: median(runs.httpRead) });
  }
  // Away from the scans, so the manual below opens afresh.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: '/nonexistent/none.pdf', title: 'none' } })));
  if (!onlyNext) console.log(`first page painted by ranges (median of 3 after a round untimed; goal ≤ 500 ms and ≤ 1.2× pdf.js alone by ranges over HTTP)   load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  for (const f of firstPages) {
    line(`  ${f.name} (${(f.size / MiB).toFixed(0)} MiB; ${f.reads} reads, ${(f.bytes / 1024).toFixed(0)} KiB, by then)`, `${fmt(f.reader)} ×${(f.reader / f.bare).toFixed(2)}`, fmt(f.bare), 'pdf.js alone by ranges over HTTP');
    line('      a read, on average', fmt(f.hostRead) + ' through the host', fmt(f.httpRead), 'over HTTP');
  }

  await nextDocumentFigures({ page, harness, stored, translatable, line, fmt });

  // OSKEL_BENCH_READER=first: the first-page figures only.
  if (process.env.OSKEL_BENCH_READER === 'first' || onlyNext) throw DONE;

  // pdf.js alone: the same bytes through the same bridge, in the same page.
  const bare = await page.evaluate(
    async ({ path, frames }) => {
      const { openPdf } = window.__pdfjs;
      const ratio = Math.min(devicePixelRatio, 2);
      const draw = async (page, canvas) => {
        const viewport = page.getViewport({ scale: ratio });
        canvas.width = viewport.width;
        canvas.height = viewport.height;
        await page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
      };
      const single = document.createElement('canvas');
      const t0 = performance.now();
      const task = await openPdf(new Uint8Array(await window.oskel.library.readPdf(path)));
      const doc = await task.promise;
      await draw(await doc.getPage(1), single);
      const firstPaint = performance.now() - t0;
      const afterBytes = performance.now() - window.__bytesAt;
      const pages = await Promise.all(Array.from({ length: doc.numPages }, (_, i) => doc.getPage(i + 1)));
      const sizes = pages.map((p) => p.getViewport({ scale: 1 }));
      const allBoxes = performance.now() - t0;
      let t = performance.now();
      await draw(pages[999], single);
      const jump = performance.now() - t;
      t = performance.now();
      const texts = [];
      for (const p of pages) texts.push((await p.getTextContent()).items.map((i) => i.str ?? '').join(' ').toLowerCase());
      const count = () => texts.reduce((n, s) => n + s.split('zeppelin').length - 1, 0);
      const hits = count();
      const firstFind = performance.now() - t;
      t = performance.now();
      count();
      const repeatFind = performance.now() - t;

      // Page boxes whose near pages pdf.js draws, as a bare viewer would; scrolled later, in turns with the reader.
      const scroll = document.createElement('div');
      scroll.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:10;background:#eee;display:none';
      const observer = new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            const canvas = entry.target.firstChild;
            const page = pages[Number(entry.target.dataset.n)];
            if (entry.isIntersecting) void draw(page, canvas).catch(() => {});
            else {
              canvas.width = 0;
              page.cleanup();
            }
          }
        },
        { root: scroll, rootMargin: '600px 0px' },
      );
      sizes.forEach((size, n) => {
        const box = document.createElement('div');
        box.dataset.n = String(n);
        box.style.cssText = `width:${size.width}px;height:${size.height}px;margin:12px auto;background:#fff;contain:strict`;
        const canvas = document.createElement('canvas');
        canvas.width = 0;
        canvas.style.cssText = 'width:100%;height:100%';
        box.append(canvas);
        scroll.append(box);
        observer.observe(box);
      });
      document.body.append(scroll);
      window.__bareScroll = scroll;

      t = performance.now();
      for (const p of pages) await draw(p, single);
      window.__bare = { doc, task };
      return { firstPaint, afterBytes, allBoxes, jump, firstFind, repeatFind, hits, drawAll: performance.now() - t, numPages: doc.numPages };
    },
    { path: stored },
  );
  console.log(`reader on ${bare.numPages} pages ("${QUERY}" in ${bare.hits} places)`);

  // The reader.
  const reader = await page.evaluate(
    async ({ path, count }) => {
      const open = (target) => window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: target }));
      const t0 = performance.now();
      open({ filePath: path, title: 'Manual', paperId: 'bench-manual' });
      await window.__until(() => window.__drawn(1));
      const firstPaint = performance.now() - t0;
      const afterBytes = performance.now() - window.__bytesAt;
      await window.__until(() => window.__laidOut() === count);
      const allBoxes = performance.now() - t0;
      await new Promise((r) => setTimeout(r, 1000));
      if (window.__drawn(1000)) throw new Error('page 1,000 was drawn before the jump');
      const t = performance.now();
      open({ filePath: path, title: 'Manual', paperId: 'bench-manual', page: 1000 });
      await window.__until(() => window.__drawn(1000));
      return { firstPaint, afterBytes, allBoxes, jump: performance.now() - t };
    },
    { path: stored, count: bare.numPages },
  );

  const firstFind = await find(page);
  const repeatFind = await find(page);
  await page.getByRole('searchbox', { name: 'Search in document' }).fill('');

  // The figures both engines have, beside pdf.js alone.
  const viewerFigures = () => {
    console.log(`  ${'figure'.padEnd(44)} reader`);
    line('first page painted', fmt(reader.firstPaint), fmt(bare.firstPaint));
    line('  of which after the bytes arrived', '  by ranges', fmt(bare.afterBytes));
    line('all page boxes laid out', fmt(reader.allBoxes), fmt(bare.allBoxes));
    line('jump to page 1,000 (drawn)', fmt(reader.jump), fmt(bare.jump));
    line(`first find "${QUERY}" (${firstFind.count})`, fmt(firstFind.ms), fmt(bare.firstFind));
    line('repeated find (goal ≤ 50 ms)', fmt(repeatFind.ms), fmt(bare.repeatFind));
  };
  if (!chromium) viewerFigures();
  // Scrolling, in turns: the bare viewer, then the reader, each over the same stretch of pages,
  // so both meet the same load on the machine.
  const scrolling = !chromium ? null : await page.evaluate(
    async ({ frames, rounds }) => {
      const sum = (a, b) => ({ over50: a.over50 + b.over50, worstTask: Math.max(a.worstTask, b.worstTask), worstFrame: Math.max(a.worstFrame, b.worstFrame) });
      const empty = { over50: 0, worstTask: 0, worstFrame: 0 };
      let reader = empty;
      let bare = empty;
      const readerScroll = document.querySelector('.pdfv-scroll');
      const bareScroll = window.__bareScroll;
      for (let round = 0; round < rounds; round++) {
        const from = 20_000 * (round + 1);
        bareScroll.style.display = 'block';
        bareScroll.scrollTop = from;
        await new Promise((r) => setTimeout(r, 1500));
        bare = sum(bare, await window.__measureScroll(bareScroll, frames / rounds));
        bareScroll.style.display = 'none';
        readerScroll.scrollTop = from;
        await new Promise((r) => setTimeout(r, 1500));
        reader = sum(reader, await window.__measureScroll(readerScroll, frames / rounds));
      }
      bareScroll.remove();
      return { reader, bare };
    },
    { frames: SCROLL_FRAMES, rounds: 4 },
  );
  await page.evaluate(async () => {
    await window.__bare.task.destroy();
    window.__bare = null;
    window.__bareScroll.remove();
  });

  const longFind = await longManualFind(page);
  if (!chromium) {
    longFindFigures(longFind);
    throw DONE;
  }
  const stalls = (s) => `${String(s.over50).padStart(4)} long tasks > 50 ms, worst ${s.worstTask.toFixed(0)} ms, worst frame ${s.worstFrame.toFixed(0)} ms`;
  viewerFigures();
  longFindFigures(longFind);
  console.log(`  scrolling ${SCROLL_FRAMES} frames at ${SCROLL_STEP} px a frame (goal: no stall over 50 ms)`);
  console.log(`    reader        ${stalls(scrolling.reader)}`);
  console.log(`    pdf.js alone  ${stalls(scrolling.bare)}`);

  // --- translated view: round trip when the answer holds 10, 100 and 500 pages -------------------
  await harness.pickPdfs([translatable]);
  const { path: translatableStored } = await harness.invoke('library_store_pdf', { paperId: 'bench-translate', sourcePath: translatable });
  await page.evaluate(() => {
    const host = window.__OSKEL_TEST_HOST__;
    const invoke = host.invoke.bind(host);
    window.__translateCalls = [];
    host.invoke = async (name, args) => {
      if (name === 'library_translate_pdf') window.__translateCalls.push({ pages: args.pages, start: performance.now() });
      return invoke(name, args);
    };
  });
  console.log('translated view: request of page k to the document of k pages on screen');
  for (const [k, lang] of [
    [10, 'ko'],
    [100, 'ja'],
    [500, 'zh'],
  ]) {
    // Pages 1..k-1 were translated before; the run's first answer holds them, the next one page k too.
    await harness.invoke('library_translate_pdf', { path: translatableStored, targetLang: lang, pages: Array.from({ length: k - 1 }, (_, i) => i + 1) });
    await harness.invoke('library_translate_pdf', { path: translatableStored, targetLang: 'en', pages: Array.from({ length: k - 1 }, (_, i) => i + 1) });
    const t = performance.now();
    await harness.invoke('library_translate_pdf', { path: translatableStored, targetLang: 'en', pages: [k] });
    const command = performance.now() - t;
    const view = await page.evaluate(
      async ({ path, lang, k }) => {
        window.__translateCalls.length = 0;
        window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: path, title: `Translate (${lang})`, translate: { lang, sourceTitle: 'Translate' } } }));
        await window.__until(() => window.__translateCalls.some((c) => c.pages[0] === k));
        const start = window.__translateCalls.find((c) => c.pages[0] === k).start;
        await window.__until(() => window.__laidOut('.reader[data-translated]') >= k && window.__drawn(1));
        return performance.now() - start;
      },
      { path: translatableStored, lang, k },
    );
    line(`round trip at page ${k}`, fmt(view), fmt(command), 'the command alone');
  }
} catch (error) {
  if (error !== DONE) failure = error;
}
try {
  // The memory figures run in browsers of their own: this one and its processes are gone first.
  await browser.close();
  if (!failure && !['first', 'find', 'next'].includes(process.env.OSKEL_BENCH_READER)) await memoryFigures({ chromium, harness, pageUrl: `${server.url}/reader-page.html`, manual });
} finally {
  await harness.stop();
  await server.close();
  await ranges.close();
}
if (failure) throw failure;

// The same figures in WebKitGTK, in a run of their own (the engine is chosen when the harness loads).
if (chromium && !process.env.OSKEL_E2E_ENGINE) {
  console.log('');
  const webkit = spawnSync(process.execPath, [process.argv[1]], { stdio: 'inherit', env: { ...process.env, OSKEL_E2E_ENGINE: 'webkit' } });
  if (webkit.status !== 0) process.exitCode = webkit.status ?? 1;
}
