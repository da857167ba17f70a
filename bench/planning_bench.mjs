// Planning figures in headless Chromium against build/oskel-harness, each beside a reference
// measured in the same run:
//   heatmap reload with 20 manuscripts × 50 versions: host git runs and wall time, cold (first
//     gather) and warm (after a save), beside the same git commands run directly (raw git);
//   the Reviews section loading 500 reviews (list and every review's papers) to painted rows,
//     beside the same engine requests made from a plain page in the same browser (which pays the
//     same preflights) and straight from Node, with and without those preflights; the same load
//     timed inside the page, from the key to the last reply read; the browsers' CPU time by part
//     (the page's main thread, painting, JIT, the rest) and the renders the page committed;
//   keystroke → painted list in Venues with 2,000 tracked venues, beside a keystroke into a bare
//     input on the same page.
// Prints figures only; nothing here passes or fails on a time.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { ENGINE, engineRequest, harnessMissing, launchBrowser, openPage, PAGE_DIR, serveStatic, startHarness } from '../tests/e2e/web/harness.mjs';

const missing = harnessMissing();
if (missing) {
  console.log(`planning bench skipped: ${missing}`);
  process.exit(0);
}

const MANUSCRIPTS = 20;
const VERSIONS = 50;
const REVIEWS = 500;
const TRACKED = 2000;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95) };
};
const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');
const ms = (x) => `${x.toFixed(0).padStart(7)} ms`;
const ready = (page) => page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });

// In the page, before the front end: every host call timed, so a gather's git runs and span show.
function timeHostCalls() {
  window.__hostCalls = [];
  const wrap = () => {
    const host = window.__OSKEL_TEST_HOST__;
    if (!host || host.__timed) return;
    const invoke = host.invoke.bind(host);
    host.invoke = async (name, args) => {
      const entry = { name, start: performance.now(), end: 0 };
      window.__hostCalls.push(entry);
      try {
        return await invoke(name, args);
      } finally {
        entry.end = performance.now();
      }
    };
    host.__timed = true;
  };
  wrap();
  queueMicrotask(wrap);
}

const GIT_NAMES = new Set(['project_list_versions', 'project_version_diff']);
async function gatherSpan(page, since) {
  return page.evaluate(
    ([from, names]) => {
      const calls = window.__hostCalls.slice(from).filter((c) => names.includes(c.name));
      return { runs: calls.length, diffs: calls.filter((c) => c.name === 'project_version_diff').length, span: calls.length ? Math.max(...calls.map((c) => c.end)) - Math.min(...calls.map((c) => c.start)) : 0 };
    },
    [since, [...GIT_NAMES]],
  );
}

async function heatmapFigures(browser, server) {
  const harness = await startHarness();
  try {
    const roots = [];
    for (let m = 0; m < MANUSCRIPTS; m++) {
      const root = join(harness.base, 'home', 'papers', `paper-${m}`);
      mkdirSync(root, { recursive: true });
      await harness.answerNextDialog(root);
      await harness.invoke('project_open_root', { root });
      for (let v = 0; v < VERSIONS; v++) {
        writeFileSync(join(root, 'main.tex'), `\\documentclass{article}\\begin{document}\n${'Line.\n'.repeat(v + 1)}\\end{document}\n`);
        await harness.invoke('project_save_version', { root, label: `v${v}` });
      }
      await engineRequest(harness, 'POST', '/v1/manuscripts', { title: `Paper ${m}`, root });
      roots.push(root);
    }
    const { page } = await openPage(browser, harness, server.url, { beforeLoad: (p) => p.addInitScript(timeHostCalls) });
    await ready(page);
    const expected = MANUSCRIPTS * (VERSIONS + 1);
    const settle = async (since, want) => {
      for (;;) {
        const s = await gatherSpan(page, since);
        const pending = await page.evaluate(() => window.__hostCalls.some((c) => c.end === 0));
        if (s.runs >= want && !pending) return s;
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    const cold0 = await page.evaluate(() => window.__hostCalls.length);
    await page.keyboard.press('Control+1');
    const cold = await settle(cold0, expected);
    const warm0 = await page.evaluate(() => window.__hostCalls.length);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kivo:versions-changed')));
    const warm = await settle(warm0, MANUSCRIPTS);

    // The reference: the same git commands run straight from Node, one after another.
    const lists = new Map();
    for (const root of roots) lists.set(root, await harness.invoke('project_list_versions', { root }));
    const shadow = findGitDir(harness.dataDir);
    const gitDirs = new Map(roots.map((r) => [r, shadow(r)]));
    const gitDir = (r) => gitDirs.get(r);
    const t0 = performance.now();
    let raw = 0;
    for (const root of roots) {
      spawnSync('git', [...gitDir(root), 'log', '-n', '50', '--format=%H%x00%aI%x00%s'], { encoding: 'utf8' });
      raw++;
      for (const v of lists.get(root).slice(0, VERSIONS)) {
        spawnSync('git', [...gitDir(root), 'show', '--format=', '--no-color', v.hash], { encoding: 'utf8' });
        raw++;
      }
    }
    const rawMs = performance.now() - t0;
    console.log(`heatmap reload, ${MANUSCRIPTS} manuscripts × ${VERSIONS} versions (${cpus().length} cores)`);
    console.log(`  cold: ${String(cold.runs).padStart(5)} git runs (${cold.diffs} diffs) ${ms(cold.span)}   raw git, ${raw} runs in a row: ${ms(rawMs)}   ratio ${(cold.span / rawMs).toFixed(2)}`);
    console.log(`  warm: ${String(warm.runs).padStart(5)} git runs (${warm.diffs} diffs) ${ms(warm.span)}   the same raw git runs: ${ms(rawMs)}   ratio ${(warm.span / rawMs).toFixed(2)}`);
    await page.close();
  } finally {
    await harness.stop();
  }
}

/** Arguments that point git at a manuscript's version history: a shadow repository under the data folder, named by the folder's hash. */
function findGitDir(dataDir) {
  return (root) => {
    const name = createHash('sha256').update(realpathSync(root)).digest('hex').slice(0, 24);
    const found = spawnSync('find', [dataDir, '-type', 'd', '-name', name], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
    if (!found) throw new Error(`no version history found for ${root}`);
    return ['--git-dir', found, '--work-tree', root];
  };
}

// The threads of a page's process that paint: the compositor, the rasterisers and (under Xvfb)
// the software GL's workers.
const PAINT_THREADS = /compositor|llvmpipe|skia|raster/i;
const PARTS = ['main', 'paint', 'jit', 'pageOther', 'others'];

/**
 * CPU time (ms) used so far by the browsers this bench started (every process below this one whose
 * name is a browser's): on a busy machine a steadier account of the page's own work than wall time.
 * Split by part: the page processes' main threads, their painting threads, their JIT compiler
 * threads (WebKit's; Chromium's compile on its pool threads, counted as the page's other threads),
 * their other threads, and the browsers' other processes (network, UI, GPU, driver).
 */
function browserCpuMs() {
  const parts = Object.fromEntries(PARTS.map((p) => [p, 0]));
  const ticks = (stat) => {
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime, in clock ticks of 10 ms.
    return (Number(fields[11]) + Number(fields[12])) * 10;
  };
  const nameOf = (stat) => stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
  const walk = (pid) => {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      return;
    }
    for (const task of tasks) {
      let kids = '';
      try {
        kids = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
      } catch {}
      for (const kid of kids.split(/\s+/).filter(Boolean)) {
        try {
          const stat = readFileSync(`/proc/${kid}/stat`, 'utf8');
          const name = nameOf(stat);
          if (!/WebKit|MiniBrowser|chrom/i.test(name)) continue;
          const page = /WebKitWebProces/.test(name) || readFileSync(`/proc/${kid}/cmdline`, 'utf8').includes('--type=renderer');
          if (!page) parts.others += ticks(stat);
          else
            for (const thread of readdirSync(`/proc/${kid}/task`)) {
              const threadStat = readFileSync(`/proc/${kid}/task/${thread}/stat`, 'utf8');
              const threadName = nameOf(threadStat);
              const part = thread === kid ? 'main' : PAINT_THREADS.test(threadName) ? 'paint' : /JITWorker/.test(threadName) ? 'jit' : 'pageOther';
              parts[part] += ticks(threadStat);
            }
        } catch {}
        walk(kid);
      }
    }
  };
  walk(process.pid);
  return parts;
}
const cpuSince = (before) => {
  const now = browserCpuMs();
  const used = Object.fromEntries(PARTS.map((p) => [p, now[p] - before[p]]));
  return { ...used, total: PARTS.reduce((sum, p) => sum + used[p], 0) };
};

// In the page, before the front end: the key that opens Reviews and, per engine request, when it
// was asked for and when its body had been read, so the load is timed inside the page too (the
// driver's key press and the engine log's polling are not in it).
function timeEngineReads() {
  const reads = (window.__engineReads = { key: null, requests: [] });
  document.addEventListener('keydown', (event) => (reads.key ??= event.timeStamp), true);
  // Stalls of the page's thread: a timer that should fire every 5 ms and fired over 30 ms late.
  reads.stalls = [];
  let beat = performance.now();
  const tick = () => {
    const now = performance.now();
    if (now - beat > 30) reads.stalls.push([beat, now - beat]);
    beat = now;
    setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  // Each render React commits, and whether a board row was in the page by then (React reports
  // commits to a developer-tools hook it finds at start).
  reads.commits = [];
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject(renderer) {
      this.renderers.set(this.renderers.size + 1, renderer);
      return this.renderers.size;
    },
    onCommitFiberRoot() {
      if (reads.key !== null) reads.commits.push({ at: performance.now(), rows: document.querySelector('.review-board-row') !== null });
    },
    onPostCommitFiberRoot() {},
    onCommitFiberUnmount() {},
    checkDCE() {},
  };
  const fetchOriginal = window.fetch.bind(window);
  const entries = new WeakMap();
  window.fetch = (input, init) => {
    const entry = { url: String(input), start: performance.now(), end: 0 };
    reads.requests.push(entry);
    return fetchOriginal(input, init).then((reply) => (entries.set(reply, entry), reply));
  };
  for (const name of ['arrayBuffer', 'json', 'text']) {
    const read = Response.prototype[name];
    Response.prototype[name] = function (...args) {
      const entry = entries.get(this);
      const body = read.apply(this, args);
      return entry ? body.then((value) => ((entry.end ||= performance.now()), value)) : body;
    };
  }
}

async function reviewFigures(browser, server) {
  const harness = await startHarness();
  try {
    for (let i = 0; i < REVIEWS; i++) await engineRequest(harness, 'POST', '/v1/reviews', { title: `Review ${i}`, due_date: null });
    const { page } = await openPage(browser, harness, server.url, { beforeLoad: (p) => p.addInitScript(timeEngineReads) });
    await ready(page);
    // The shell fetches the workspace's code (scripts and styles) shortly after start; a user opening
    // Reviews later does not meet it, so the load is timed after it.
    await page.waitForFunction(
      () => {
        const stalls = window.__engineReads.stalls;
        const settled = stalls.length === 0 || performance.now() - (stalls.at(-1)[0] + stalls.at(-1)[1]) > 500;
        return document.querySelector('head link[href*="/assets/workspace-"][href$=".css"]') && settled;
      },
      null,
      { timeout: 30_000, polling: 100 },
    );
    const papersAsked = () => harness.engineRequests().filter((r) => r.method === 'GET' && /^\/v1\/reviews\/[^/]+\/papers$/.test(r.path)).length;
    const asked0 = papersAsked();
    const logged0 = harness.engineRequests().length;
    const cpu0 = browserCpuMs();
    const t0 = Date.now();
    await page.keyboard.press('Control+4');
    // Painted: the bucket holding all of them is headed with their count and its first rows are in.
    await page.waitForFunction(
      (n) => [...document.querySelectorAll('.section-reviews .review-bucket-title')].some((h) => h.textContent.includes(`[${n}]`)) && document.querySelector('.section-reviews .review-board-row'),
      REVIEWS,
      { timeout: 120_000 },
    );
    const painted = Date.now() - t0;
    while (papersAsked() - asked0 < REVIEWS) await new Promise((r) => setTimeout(r, 20));
    const withPapers = Date.now() - t0;
    const appCpu = cpuSince(cpu0);
    const appConnections = new Set(harness.engineRequests().slice(logged0).map((r) => r.connection)).size;
    await page.waitForFunction(
      (n) => {
        const { key, requests } = window.__engineReads;
        const papers = requests.filter((r) => r.start >= key && /\/v1\/reviews\/[^/]+\/papers$/.test(r.url));
        return papers.length >= n && papers.every((r) => r.end);
      },
      REVIEWS,
      { timeout: 120_000 },
    );
    const read = await page.evaluate(() => {
      const { key, requests } = window.__engineReads;
      const papers = requests.filter((r) => r.start >= key && /\/v1\/reviews\/[^/]+\/papers$/.test(r.url));
      const last = Math.max(...papers.map((r) => r.end));
      const list = requests.find((r) => r.start >= key && /\/v1\/reviews$/.test(r.url));
      const each = papers.map((r) => r.end - r.start).sort((a, b) => a - b);
      const commits = window.__engineReads.commits.filter((c) => c.at <= last);
      const firstRows = commits.findIndex((c) => c.rows);
      const stalls = window.__engineReads.stalls.filter(([t]) => t >= key && t <= last).map(([t, d]) => [Math.round(t - key), Math.round(d)]);
      return { listAsked: list.start - key, listRead: list.end - key, papersRead: last - key, fromList: last - list.start, stalls, eachP50: each[each.length >> 1], commits: commits.length, commitsAfterRows: firstRows < 0 ? 0 : commits.length - firstRows - 1 };
    });

    // The references: the same HTTP requests from Node, six at a time on kept-alive connections,
    // the connection read once (not through the harness per request); then the same again with
    // the preflight the page's origin needs for each distinct address, as the page's engine sends it.
    const { baseUrl, token } = await harness.invoke('engine_connection');
    const get = async (path, init = { headers: { Authorization: `Bearer ${token}` } }) => {
      const reply = await fetch(`${baseUrl}${path}`, init);
      if (!reply.ok) throw new Error(`${path}: ${reply.status}`);
      const text = await reply.text();
      return text ? JSON.parse(text) : null;
    };
    const preflight = (path) =>
      get(path, { method: 'OPTIONS', headers: { Origin: server.url, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' } });
    const fromNode = async (withPreflight) => {
      const r0 = performance.now();
      if (withPreflight) await preflight('/v1/reviews');
      const list = (await get('/v1/reviews')).reviews;
      let next = 0;
      await Promise.all(
        Array.from({ length: 6 }, async () => {
          while (next < list.length) {
            const path = `/v1/reviews/${list[next++].review_id}/papers`;
            if (withPreflight) await preflight(path);
            await get(path);
          }
        }),
      );
      return performance.now() - r0;
    };
    const { ms: plain, cpu: plainCpu, eachP50: plainEach } = await fromPlainPage(baseUrl, token);
    const direct = await fromNode(false);
    const directPreflight = await fromNode(true);
    console.log(`reviews load, ${REVIEWS} reviews (${ENGINE}; load average ${load()})`);
    console.log(`  rows painted ${ms(painted)}   every review's papers read ${ms(withPapers)}   the same requests from Node ${ms(direct)}   ratio ${(withPapers / direct).toFixed(2)} (goal ≤ 1.5)`);
    console.log(`  the same requests from Node with a preflight before each ${ms(directPreflight)}   ratio ${(withPapers / directPreflight).toFixed(2)}`);
    console.log(`  the same requests from a plain page in the same browser ${ms(plain)}   ratio ${(withPapers / plain).toFixed(2)}`);
    console.log(`  browser CPU time during the load: the app ${ms(appCpu.total)}, the plain page ${ms(plainCpu.total)}`);
    const part = (name, key) => `${name} ${appCpu[key]}/${plainCpu[key]}`;
    console.log(
      `    of which, app/plain ms: ${part("the page's main thread", 'main')}, ${part('its painting threads', 'paint')}, ${part('its JIT compiler', 'jit')}, ${part('its other threads', 'pageOther')}, ${part("the browser's other processes", 'others')}`,
    );
    console.log(`  one review's papers from asked to read, median: the app ${read.eachP50.toFixed(1)} ms, the plain page ${plainEach.toFixed(1)} ms; engine connections the app's load used: ${appConnections}`);
    console.log(`  renders the app page committed from the key to the last reply read: ${read.commits}, of which after the first with board rows: ${read.commitsAfterRows}`);
    console.log(`  the app page's stalls over 30 ms during the load [ms from the key, ms]: ${JSON.stringify(read.stalls)}`);
    console.log(
      `  in the page, from the key: list asked ${ms(read.listAsked)}, read ${ms(read.listRead)}; every review's papers read ${ms(read.papersRead)}; from the list asked ${ms(read.fromList)}   ratio to the plain page ${(read.fromList / plain).toFixed(2)}, to Node ${(read.fromList / direct).toFixed(2)}`,
    );
    await page.close();
  } finally {
    await harness.stop();
  }
}

/**
 * The list and every review's papers fetched from an empty page in a fresh browser (so no
 * preflight is cached yet), six at a time with the same bearer header: what the browser itself
 * costs for these requests, without the front end.
 */
async function fromPlainPage(baseUrl, token) {
  const dir = mkdtempSync(join(tmpdir(), 'oskel-bench-plain-'));
  writeFileSync(join(dir, 'index.html'), '<!doctype html><title>plain</title>');
  const server = await serveStatic(dir);
  // A browser of its own: nothing the Reviews page's requests left in its caches helps.
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  try {
    await page.goto(server.url);
    const cpu0 = browserCpuMs();
    const ms = await page.evaluate(
      async ([base, bearer]) => {
        const each = [];
        const get = async (path) => {
          const t = performance.now();
          const reply = await fetch(base + path, { headers: { Authorization: `Bearer ${bearer}` } });
          if (!reply.ok) throw new Error(`${path}: ${reply.status}`);
          const value = await reply.json();
          each.push(performance.now() - t);
          return value;
        };
        const t0 = performance.now();
        const list = (await get('/v1/reviews')).reviews;
        let next = 0;
        await Promise.all(
          Array.from({ length: 6 }, async () => {
            while (next < list.length) await get(`/v1/reviews/${list[next++].review_id}/papers`);
          }),
        );
        each.sort((a, b) => a - b);
        return { total: performance.now() - t0, eachP50: each[each.length >> 1] };
      },
      [baseUrl, token],
    );
    return { ms: ms.total, eachP50: ms.eachP50, cpu: cpuSince(cpu0) };
  } finally {
    await browser.close();
    await server.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

function installProbe() {
  window.__probe = {};
  document.addEventListener('keydown', (event) => (window.__probe.t0 = event.timeStamp), true);
  window.__probe.wait = (changed) =>
    new Promise((resolve) => {
      const check = () => (changed() ? requestAnimationFrame(() => resolve(performance.now() - window.__probe.t0)) : requestAnimationFrame(check));
      check();
    });
}

async function keystrokes(page, selector, snapshot, keys) {
  const out = [];
  for (const key of keys) {
    const before = await page.evaluate(snapshot);
    const waiting = page.evaluate(([snap, b]) => window.__probe.wait(() => new Function(snap)() !== b), [`return (${snapshot})()`, before]);
    await page.press(selector, key);
    out.push(await waiting);
  }
  return out;
}

async function venueFigures(browser, server) {
  const harness = await startHarness();
  try {
    const venues = Array.from({ length: TRACKED }, (_, i) => ({
      id: `t-${i}`, name: `Tracked Venue ${i} ${['Letters', 'Review', 'Conference', 'Transactions'][i % 4]}`, type: ['Journal', 'Conference', 'Special issue'][i % 3],
      field: `Field ${i % 40} · Area ${i % 7}`, issns: [`${1000 + (i % 9000)}-${String(i).padStart(4, '0')}`], fields: [`Field ${i % 40}`, `Area ${i % 7}`],
      quartile: 'Q2', sjr: 1 + (i % 50) / 10, metric: '', accept: '', access: '', apc: '', indexing: [], deadline: '', scope: '', tracked: false,
    }));
    const { page } = await openPage(browser, harness, server.url, {
      beforeLoad: (p) => p.addInitScript((json) => localStorage.setItem('kivo.venues.tracked.v1', json), JSON.stringify(venues)),
    });
    await ready(page);
    await page.keyboard.press('Control+3');
    await page.locator('.section-venues').getByRole('button', { name: `Tracked ${TRACKED}` }).click();
    await page.locator('.venues-summary', { hasText: `${TRACKED} tracked` }).waitFor();
    await page.evaluate(installProbe);
    await page.evaluate(() => {
      const bare = document.createElement('input');
      bare.id = 'bench-bare';
      bare.style.cssText = 'position:fixed;left:0;bottom:0;width:80px';
      document.body.append(bare);
    });
    const search = '.section-venues input[type="search"]';
    const summary = "() => document.querySelector('.venues-summary')?.textContent ?? document.querySelector('.section-venues .kit-empty-title')?.textContent";
    const keys = [...'venue 1', 'Backspace', 'Backspace', ...'9 rev', ...Array(11).fill('Backspace'), ...'letters'];
    const samples = [];
    for (let round = 0; round < 3; round++) {
      await page.fill(search, '');
      await page.waitForFunction((n) => document.querySelector('.venues-summary')?.textContent === `${n} tracked`, TRACKED);
      samples.push(...(await keystrokes(page, search, summary, keys)));
    }
    const bare = await keystrokes(page, '#bench-bare', "() => document.getElementById('bench-bare').value", [...'abcdefghijklmnopqrstuvwxyz'.repeat(2)]);
    const v = stats(samples);
    const b = stats(bare);
    console.log(`keystroke to paint in Venues, ${TRACKED} tracked venues`);
    console.log(`  search field  median ${v.median.toFixed(1).padStart(6)} ms   p95 ${v.p95.toFixed(1).padStart(6)} ms (n=${v.n})   bare input median ${b.median.toFixed(1).padStart(6)} ms   p95 ${b.p95.toFixed(1).padStart(6)} ms`);
    await page.close();
  } finally {
    await harness.stop();
  }
}

// Another build of the page may be measured in its place (OSKEL_BENCH_PAGE_DIR), to set two builds side by side.
const server = await serveStatic(process.env.OSKEL_BENCH_PAGE_DIR ?? PAGE_DIR);
const browser = await launchBrowser();
try {
  // OSKEL_BENCH_PLANNING=reviews (a comma-separated list of venues, reviews, heatmap) runs only those.
  const only = (process.env.OSKEL_BENCH_PLANNING ?? 'venues,reviews,heatmap').split(',');
  if (only.includes('venues')) await venueFigures(browser, server);
  if (only.includes('reviews')) await reviewFigures(browser, server);
  if (only.includes('heatmap')) await heatmapFigures(browser, server);
} finally {
  await browser.close();
  await server.close();
}
