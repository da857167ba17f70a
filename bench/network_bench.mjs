// Citation network figures in headless Chromium with software WebGL, each beside a reference
// measured in the same run, at 200, 1,000, 3,000 and 5,000 nodes:
//   the longest main-thread task and the longest gap between animation frames while the network
//   opens, from the page's mark before it mounts the network into the page already shown (goal:
//   nothing over 50 ms) with how many frame gaps were over 50 ms, the longest of them with when
//   each began beside when each script arrived, and the same with the bench page's own start-up;
//   time to the first picture (after the warm-up's 120 ticks of the layout with all its forces)
//   and to the settled picture, beside 120 ticks of d3-force's plain many-body simulation on the
//   same nodes; and when the drawing was ready (its warm-up done, its first frame drawn, with or
//   without the nodes), with the longest frame gap until then: the network shows at the later of
//   the two;
//   the main-thread time of each frame drawn while the layout settles, each after a post of
//   positions (median, p90, longest; none where the drawing is in a worker);
//   where the settled picture's time went in the layout worker (its first ticks, the ticks after
//   them, sending positions) and the rest (messages, waiting);
//   time to the complete picture (the layout settled, every disc and wanted label drawn), beside
//   the layout's settling, with the frames drawn until then;
//   frame interval and main-thread time per frame while dragging (panning) the settled network,
//   and each drawn frame's own callback time where the page draws, beside the same drag over an
//   empty network;
//   main-thread CPU and frames drawn while idle once the layout settled, beside the empty network
//   (goal: nothing drawn when nothing changes).
// The settled picture is timed beside the plain many-body ticks of the whole run (300 ticks from a
// cold start at d3-force's default decay), and beside the layout's own simulation (all its forces)
// run to its end on the page's thread with nothing else running: what the forces cost, apart from
// the worker, its messages and the drawing; and each force's share of those ticks; and the same
// for the layout worker's own simulation (the same forces over flat arrays). With
// OSKEL_E2E_ENGINE=webkit the same runs in WebKitGTK (Mesa's software WebGL under Xvfb) through
// the browser suites' adapter; WebKit has no long-task entries nor DevTools metrics, so there the
// page's blocking is the longest gap between frames.
// The network's code is loaded before the mark, as the application loads it at idle after start-up
// (how long that took, and the longest frame gap meanwhile, are printed);
// OSKEL_BENCH_NETWORK_COLD=1 opens it with nothing loaded ahead, as if at once after start-up.
// Prints figures only; nothing here passes or fails on a time.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { ENGINE, launchBrowser, ROOT, serveStatic } from '../tests/e2e/web/harness.mjs';

// OSKEL_BENCH_PAGE_DIR measures a page already built elsewhere (another tree's), as it is.
const PAGE = process.env.OSKEL_BENCH_PAGE_DIR || join(ROOT, 'out/network-page');
const SIZES = (process.env.OSKEL_BENCH_NETWORK_SIZES ?? '200,1000,3000,5000').split(',').map(Number);
// OSKEL_BENCH_NETWORK_COLD=1 opens each network with nothing loaded ahead, as if at once after start-up.
const COLD = process.env.OSKEL_BENCH_NETWORK_COLD === '1';
const IDLE_MS = 3000;
const require = createRequire(join(ROOT, 'renderer/package.json'));
const { chromium } = require('playwright-core');

if (!process.env.OSKEL_BENCH_PAGE_DIR) {
  const built = spawnSync('npx', ['vite', 'build', '--config', 'vite.network-page.config.ts', '--logLevel', 'error'], { cwd: join(ROOT, 'renderer'), stdio: 'inherit' });
  if (built.status !== 0) process.exit(built.status ?? 1);
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p90: at(0.9), p95: at(0.95), max: s[s.length - 1] };
};
// WebKit has no long-task entries (NaN, or null once it crossed WebDriver): shown as n/a.
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : 'n/a').padStart(10);
// A share of the main thread as a percentage; WebKit has no task metrics to take it from.
const pc = (v) => (Number.isFinite(v) ? `${(v * 100).toFixed(2)} %` : 'n/a');
const sleep = (t) => new Promise((r) => setTimeout(r, t));

const webkit = ENGINE === 'webkit';
const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');
const server = await serveStatic(PAGE);
const launched = webkit ? await launchBrowser({ webgl: true }) : null;
const browser = webkit ? { newPage: () => launched.context.newPage(), close: () => launched.close() } : await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-first-run', '--disable-background-networking'],
});

/** Opens the network page with `nodes` nodes (a fifth of them papers) and waits for the layout to settle. */
async function open(nodes) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => {
    // The drawing worker is asked first, as in the application: WebKitGTK's workers have no WebGL
    // (nor in the application's window), so there the page draws after the worker said so. Each
    // size's figures say where it was drawn.
    window.__OSKEL_TEST_PROBES__ = { network: {} };
    // What blocks the page while the network opens: long tasks, and gaps between frames.
    // Each over the whole load and from the page's 'network-opens' mark on (after the page's own start-up).
    window.__blocking = { longest: 0, gap: 0, opening: { longest: 0, gap: 0, over: 0, ready: 0, gaps: [] }, last: 0, watching: true };
    const opened = () => performance.getEntriesByName('network-opens')[0]?.startTime ?? Infinity;
    if (PerformanceObserver.supportedEntryTypes.includes('longtask'))
      new PerformanceObserver((list) => {
        const b = window.__blocking;
        for (const e of list.getEntries()) {
          b.longest = Math.max(b.longest, e.duration);
          if (e.startTime >= opened()) b.opening.longest = Math.max(b.opening.longest, e.duration);
        }
      }).observe({ type: 'longtask' });
    else window.__blocking.longest = window.__blocking.opening.longest = NaN;
    const frame = (t) => {
      const b = window.__blocking;
      if (b.last) b.gap = Math.max(b.gap, t - b.last);
      // While the page loads the network's code ahead, before the mark.
      const ahead = performance.getEntriesByName('network-ahead')[0]?.startTime ?? Infinity;
      const aheadDone = performance.getEntriesByName('network-ahead-done')[0]?.startTime ?? Infinity;
      if (b.last >= ahead && b.last < aheadDone) b.ahead = Math.max(b.ahead ?? 0, t - b.last);
      if (b.last >= opened()) {
        b.opening.gap = Math.max(b.opening.gap, t - b.last);
        if (t - b.last > 50) {
          b.opening.over++;
          // Where each long gap fell, from the mark: set beside the chunks' loading to find its cause.
          b.opening.gaps.push({ at: b.last - opened(), ms: t - b.last });
        }
        // Until the frame after the drawing's first (loading the drawing library, starting the
        // renderer, its warm-up, the first showing of its canvas).
        if (b.drawn === undefined || b.last - opened() <= b.drawn) b.opening.ready = Math.max(b.opening.ready, t - b.last);
      }
      // The frame that first shows the network (loading the drawing, the layout's warm-up, the first drawing).
      if (b.shown === undefined && window.__OSKEL_TEST_PROBES__.network.firstPictureMs?.() > 0) b.shown = t - opened();
      // The frame after the drawing's first (its pieces warmed up; the nodes may not be there yet).
      if (b.drawn === undefined && window.__OSKEL_TEST_PROBES__.network.drawnFrames?.() > 0) b.drawn = t - opened();
      b.last = t;
      if (b.watching) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // Each drawn frame's main-thread time (its animation-frame callback: placing and rendering)
    // until the layout settled; a frame drawn while the layout settles follows a post of positions.
    const ownRaf = window.requestAnimationFrame.bind(window);
    window.__drawWork = [];
    window.requestAnimationFrame = (callback) =>
      ownRaf((t) => {
        const network = window.__OSKEL_TEST_PROBES__.network;
        const before = network.drawnFrames?.() ?? 0;
        const at = performance.now();
        callback(t);
        // After settling, only while a drag records them.
        if ((network.drawnFrames?.() ?? 0) > before) (network.settledMs?.() ? window.__dragWork : window.__drawWork)?.push(performance.now() - at);
      });
  });
  const papers = Math.max(1, Math.round(nodes / 5));
  await page.goto(`${server.url}/network-page.html?papers=${papers}&works=${nodes - papers}&hold${COLD ? '&cold' : ''}`);
  // The driver's own scripts are made ready in the page before the network opens: compiling them
  // is a long task of the page's that is not the network's.
  await page.waitForFunction(() => window.__networkBench !== undefined, null, { polling: 200 });
  const opening = Date.now();
  await page.evaluate(() => window.__networkBench.open());
  await page.waitForFunction(() => window.__OSKEL_TEST_PROBES__.network.settled?.(), null, { timeout: 300_000, polling: 200 });
  // The whole picture: the layout settled and every disc and wanted label drawn (to the driver's polling).
  const completeMs = Date.now() - opening;
  const blocking = await page.evaluate(() => {
    window.__blocking.watching = false;
    const b = window.__blocking;
    const from = performance.getEntriesByName('network-opens')[0].startTime;
    // The scripts fetched after the mark (the network's chunks and workers), when each came.
    const chunks = performance
      .getEntriesByType('resource')
      .filter((e) => e.startTime >= from && e.name.endsWith('.js'))
      .map((e) => ({ name: e.name.split('/').pop(), start: e.startTime - from, end: e.responseEnd - from }));
    const marks = performance.getEntriesByType('mark').filter((e) => e.startTime > from).map((e) => `${e.name}@${(e.startTime - from).toFixed(0)}`);
    const span = (a, z) => (performance.getEntriesByName(z)[0]?.startTime ?? NaN) - (performance.getEntriesByName(a)[0]?.startTime ?? NaN);
    const ahead = { ms: span('network-ahead', 'network-ahead-done'), gap: b.ahead ?? NaN };
    return { longest: b.longest, gap: b.gap, opening: b.opening, shown: b.shown, drawn: b.drawn, chunks, marks, ahead, work: window.__drawWork.splice(0) };
  });
  const cdp = webkit ? null : await page.context().newCDPSession(page);
  await cdp?.send('Performance.enable');
  const taskSeconds = async () => (webkit ? NaN : (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value);
  const probe = (name) => page.evaluate((n) => window.__OSKEL_TEST_PROBES__.network[n](), name);
  return { page, taskSeconds, probe, blocking, completeMs, framesToComplete: await probe('drawnFrames'), count: await page.evaluate(() => window.__OSKEL_TEST_PROBES__.network.screenPositions().length) };
}

/** Pans by dragging from an empty corner: frame intervals and main-thread time per drawn frame. */
async function drag(view) {
  const { page, taskSeconds, probe } = view;
  await page.evaluate(() => {
    window.__frames = [];
    window.__dragWork = [];
    window.__recording = true;
    const loop = (t) => {
      window.__frames.push(t);
      if (window.__recording) requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
  });
  const frames0 = await probe('drawnFrames');
  const cpu0 = await taskSeconds();
  await page.mouse.move(1240, 760);
  await page.mouse.down();
  for (let i = 1; i <= 90; i++) {
    await page.mouse.move(1240 - i * 4, 760 - i * 2);
    await sleep(16);
  }
  await page.mouse.up();
  const cpu = (await taskSeconds()) - cpu0;
  const drawn = (await probe('drawnFrames')) - frames0;
  const { stamps, work } = await page.evaluate(() => {
    window.__recording = false;
    const work = window.__dragWork;
    delete window.__dragWork;
    return { stamps: window.__frames.splice(0), work };
  });
  const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
  return { interval: stats(gaps), perFrame: (cpu * 1000) / Math.max(1, drawn), drawn, work: stats(work) };
}

async function idle(view) {
  const { taskSeconds, probe } = view;
  await sleep(500);
  const frames0 = await probe('drawnFrames');
  const cpu0 = await taskSeconds();
  await sleep(IDLE_MS);
  return { cpu: (((await taskSeconds()) - cpu0) * 1000) / IDLE_MS, drawn: (await probe('drawnFrames')) - frames0 };
}

/** Main-thread CPU of a blank page over the same idle time: what measuring alone costs. */
async function blankIdle() {
  if (webkit) return NaN;
  const page = await browser.newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  await sleep(500);
  const cpu0 = await taskSeconds();
  await sleep(IDLE_MS);
  const cpu = (((await taskSeconds()) - cpu0) * 1000) / IDLE_MS;
  await page.close();
  return cpu;
}

console.log(`cores: ${cpus().length}; ${webkit ? 'WebKitGTK' : 'Chromium'}; page ${PAGE}${COLD ? ' with nothing loaded ahead' : ''}; load average ${load()}`);
const blank = await blankIdle();
const empty = await open(0);
const emptyDrag = await drag(empty);
const emptyIdle = await idle(empty);
await empty.page.close();

for (const nodes of SIZES) {
  const view = await open(nodes);
  const held = await view.probe('layoutMs');
  const first = await view.probe('firstPictureMs');
  const settledAt = await view.probe('settledMs');
  const inWorker = await view.probe('layoutInWorker');
  // Where the worker's time went (a page built before the worker told it has none).
  const inWorkerTime = await view.page.evaluate(() => window.__OSKEL_TEST_PROBES__.network.layoutWork?.() ?? null);
  const bare = await view.page.evaluate(() => window.__networkBench.bareTicks(120));
  const bareWhole = await view.page.evaluate(() => window.__networkBench.bareTicks(300));
  const d = await drag(view);
  const i = await idle(view);
  // Last, so that its garbage is not collected during the drag. A page built before this
  // reference existed has none.
  const own = await view.page.evaluate(() => window.__networkBench.layoutTicks?.() ?? null);
  const workerOwn = await view.page.evaluate(() => window.__networkBench.workerTicks?.() ?? null);
  console.log(`network with ${view.count} nodes (load average ${load()})`);
  const drawing = (await view.probe('drawingInWorker')) ? 'drawn in a worker' : 'drawn on the page';
  console.log(`  layout ${inWorker ? 'in a worker' : 'ON THE PAGE THREAD'}, ${drawing}: page thread held ${ms(held)}`);
  console.log(`  opening: longest main-thread task / frame gap ${ms(view.blocking.opening.longest)} ${ms(view.blocking.opening.gap)}   (goal: none over 50 ms); frame gaps over 50 ms: ${view.blocking.opening.over}`);
  // The longest gaps (by when they began, in ms from the mark), beside when each script arrived.
  const gaps = [...view.blocking.opening.gaps].sort((a, b) => b.ms - a.ms).slice(0, 8).sort((a, b) => a.at - b.at);
  console.log(`    longest gaps (at +ms: ms): ${gaps.map((g) => `+${g.at.toFixed(0)}: ${g.ms.toFixed(0)}`).join(', ') || 'none'}`);
  console.log(`    scripts fetched (+start–end): ${view.blocking.chunks.map((c) => `${c.name} +${c.start.toFixed(0)}–${c.end.toFixed(0)}`).join(', ')}`);
  // Marks the page made after opening (none in the product; added by hand to place a gap).
  if (view.blocking.marks.length) console.log(`    marks: ${view.blocking.marks.join(' ')}`);
  console.log(`    with the bench page's own start-up          ${ms(view.blocking.longest)} ${ms(view.blocking.gap)}`);
  // None where the page loads nothing ahead (?cold, or a page built before it did).
  console.log(`    loading the code ahead, before the mark    ${ms(view.blocking.ahead.ms)}; longest frame gap meanwhile ${ms(view.blocking.ahead.gap).trim()}`);
  console.log(`  first picture (after 120 warm-up ticks)     ${ms(first)}   reference: plain many-body ticks ${ms(bare)}   x${(first / bare).toFixed(2)}`);
  console.log(`    shown, from opening the view               ${ms(view.blocking.shown)}`);
  console.log(`    drawing ready, from opening the view       ${ms(view.blocking.drawn)}   (shows at the later of the two); longest frame gap until then ${ms(view.blocking.opening.ready).trim()}`);
  const work = stats(view.blocking.work);
  console.log(`  drawn frames while settling: main thread median / p90 ${ms(work.median)} ${ms(work.p90)}   (${work.n} frames, longest ${ms(work.max).trim()})`);
  console.log(`  settled picture (300 ticks)               ${ms(settledAt)}   reference: 300 plain many-body ticks ${ms(bareWhole)}   x${(settledAt / bareWhole).toFixed(2)} (goal ≤ 1.5)`);
  if (inWorkerTime) {
    const { coldMs, settleMs, postMs, posts } = inWorkerTime;
    console.log(`    in the worker: the first 120 ticks ${ms(coldMs)}, the ticks after them ${ms(settleMs)}, sending positions ${ms(postMs)} (${posts} posts); the rest (messages, waiting) ${ms(settledAt - coldMs - settleMs - postMs)}`);
  }
  console.log(`  complete picture (every label drawn)      ${ms(view.completeMs)}   reference: the layout settled ${ms(settledAt)}   x${(view.completeMs / settledAt).toFixed(2)}; frames drawn ${view.framesToComplete}`);
  if (own) console.log(`    the layout's own ${own.ticks} ticks, all forces, page thread ${ms(own.ms)}   x${(own.ms / bareWhole).toFixed(2)} of the plain ticks; settled picture x${(settledAt / own.ms).toFixed(2)} of these`);
  if (workerOwn) console.log(`    the layout worker's ${workerOwn.ticks} ticks (the same forces over flat arrays), page thread ${ms(workerOwn.ms)}   x${(workerOwn.ms / bareWhole).toFixed(2)} of the plain ticks; settled picture x${(settledAt / workerOwn.ms).toFixed(2)} of these`);
  if (own?.split) {
    // Each force's share of the same ticks, beside the plain many-body ticks; the rest moves the nodes.
    const { forces } = own.split;
    const share = (name) => (name in forces ? `${name} ${ms(forces[name])} x${(forces[name] / bareWhole).toFixed(2)}` : '');
    const rest = own.split.ms - Object.values(forces).reduce((a, b) => a + b, 0);
    console.log(`      of which ${['charge', 'collide', 'link', 'center'].map(share).filter(Boolean).join(', ')}; moving the nodes ${ms(rest)}`);
  }
  console.log(`  drag: frame interval median / p95           ${ms(d.interval.median)} ${ms(d.interval.p95)}   reference (empty): ${ms(emptyDrag.interval.median)} ${ms(emptyDrag.interval.p95)}`);
  console.log(`  drag: each drawn frame's callback median / p95 ${ms(d.work.median)} ${ms(d.work.p95)}   reference (empty): ${ms(emptyDrag.work.median)} ${ms(emptyDrag.work.p95)}`);
  console.log(`  drag: main thread per drawn frame           ${ms(d.perFrame)}   (${d.drawn} frames)   reference (empty): ${ms(emptyDrag.perFrame)}`);
  console.log(`  idle after settling: main-thread CPU        ${pc(i.cpu).padStart(9)}   frames drawn in ${IDLE_MS / 1000} s: ${i.drawn}   reference (empty): ${pc(emptyIdle.cpu)}, ${emptyIdle.drawn} frames; blank page ${pc(blank)}`);
  await view.page.close();
}
await browser.close();
await server.close();
