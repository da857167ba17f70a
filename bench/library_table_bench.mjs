// Library figures in headless Chromium against build/oskel-harness, each beside a reference
// measured in the same run:
//   keystroke in the search field → table updated and painted, at 10,000 and 50,000 papers,
//     beside a keystroke into a bare input on the same page (goal p95 ≤ 16 ms);
//   a click on a sort header → rows re-ordered and painted, beside the same bare keystroke;
//   frame time while the table scrolls, beside frame time with the page idle;
//   a 100-PDF drop: wall time, jobs.get requests per second and full list reloads, beside the
//     same 100 PDFs imported, stored and indexed by direct engine calls.
// Prints figures only; nothing here passes or fails on a time.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { engineRequest, harnessMissing, launchBrowser, openPage, PAGE_DIR, ROOT, serveStatic, startHarness } from '../tests/e2e/web/harness.mjs';

const missing = harnessMissing();
if (missing) {
  console.log(`library table bench skipped: ${missing}`);
  process.exit(0);
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95) };
};
const line = (label, st) => `  ${label.padEnd(58)} median ${st.median.toFixed(1).padStart(7)} ms   p95 ${st.p95.toFixed(1).padStart(7)} ms   (n=${st.n})`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every wait below has a limit, so a page that no longer shows what the bench waits for fails
// the run with the reason instead of leaving it idle.
const LIMIT_MS = 30_000;
function limited(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`library table bench: ${what} took over ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// In the page: time from a trusted keydown (or mousedown) to the first frame after the watched
// text changed. The texts are read by functions defined here, not built from strings: the page's
// content-security policy forbids string evaluation, and an EvalError thrown inside an animation
// frame would end the watch without a word.
function installProbe() {
  const reads = {
    count: () => document.querySelector('.lib-count')?.textContent ?? '',
    bare: () => document.getElementById('bench-bare')?.value ?? '',
    firstRow: () => document.querySelector('.lib-rows .lib-cell-title')?.textContent ?? '',
  };
  window.__probe = { reads };
  const start = (event) => {
    window.__probe.t0 = event.timeStamp;
  };
  document.addEventListener('keydown', start, true);
  document.addEventListener('mousedown', start, true);
  window.__probe.wait = (name, before, limitMs) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${name} still reads ${JSON.stringify(before)} after ${limitMs} ms`)), limitMs);
      const check = () => {
        try {
          if (reads[name]() !== before)
            requestAnimationFrame(() => {
              clearTimeout(timer);
              resolve(performance.now() - window.__probe.t0);
            });
          else requestAnimationFrame(check);
        } catch (error) {
          clearTimeout(timer);
          reject(error);
        }
      };
      check();
    });
}

// The time from `act()` (a key press or click) to the first frame showing a changed `read` text.
async function timeChange(page, read, act) {
  const before = await page.evaluate((name) => window.__probe.reads[name](), read);
  const waiting = page.evaluate(([name, before, limitMs]) => window.__probe.wait(name, before, limitMs), [read, before, LIMIT_MS]);
  // Rejections are taken at once so a failed act does not leave one unheard.
  waiting.catch(() => {});
  await act();
  return waiting;
}

async function measureKeys(page, selector, keys, read) {
  const out = [];
  for (const key of keys) out.push(await timeChange(page, read, () => page.press(selector, key, { timeout: LIMIT_MS })));
  return out;
}

async function tableFigures(browser, server, n) {
  const harness = await limited(startHarness(), LIMIT_MS, 'starting the harness');
  try {
    const entries = Array.from({ length: n }, (_, i) => `@article{b${i}, title = {Windowed paper number ${i}}, author = {Row, Ada and Column, Bo}, year = ${1950 + (i % 70)}, journal = {Scroll Letters ${i % 97}}, abstract = {Words about ${i % 13} things.}}`);
    const { page, errors } = await limited(openPage(browser, harness, server.url), LIMIT_MS, 'opening the page');
    await page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });
    const reply = await limited(engineRequest(harness, 'POST', '/v1/references/import', { content: entries.join('\n'), format: 'bibtex' }), 120_000, `importing ${n} entries`);
    if (reply.added !== n) throw new Error(`imported ${reply.added} of ${n}`);
    await limited(page.keyboard.press('Control+2'), LIMIT_MS, 'opening the Library');
    // A Library restored from an earlier page's session has read the list already.
    await limited(page.evaluate(() => window.dispatchEvent(new Event('engine:recovered'))), LIMIT_MS, 'asking the Library to read the list again');
    await page.getByText(`${n} in library`).waitFor({ timeout: 120_000 });
    await limited(page.evaluate(installProbe), LIMIT_MS, 'installing the probe');
    await limited(page.evaluate(() => {
      const bare = document.createElement('input');
      bare.id = 'bench-bare';
      bare.style.cssText = 'position:fixed;left:0;bottom:0;width:80px';
      document.body.append(bare);
    }), LIMIT_MS, 'adding the bare input');
    const field = 'input[aria-label="Search your library"]';
    const typed = [];
    const bare = [];
    for (let round = 0; round < 8; round++) {
      await page.fill(field, 'number ', { timeout: LIMIT_MS });
      await page.getByText(`${n} in library`).waitFor({ timeout: LIMIT_MS });
      typed.push(...(await measureKeys(page, field, ['1', '2', '3', '4', 'Backspace', 'Backspace', 'Backspace'], 'count')));
      bare.push(...(await measureKeys(page, '#bench-bare', ['a', 'b', 'c', 'd', 'Backspace', 'Backspace', 'Backspace'], 'bare')));
    }
    await page.fill(field, '', { timeout: LIMIT_MS });
    await page.getByText(`${n} in library`).waitFor({ timeout: LIMIT_MS });
    console.log(line(`keystroke → table updated, ${n} papers`, stats(typed)));
    console.log(line(`  reference: keystroke → bare input painted`, stats(bare)));

    const sorts = [];
    for (let round = 0; round < 4; round++) {
      for (let click = 0; click < 3; click++) {
        sorts.push(await timeChange(page, 'firstRow', () => page.getByRole('button', { name: 'Sort by Year' }).click({ timeout: LIMIT_MS })));
      }
    }
    console.log(line(`click → sorted by year and painted, ${n} papers`, stats(sorts)));

    const frames = await limited(page.evaluate(async () => {
      const el = document.querySelector('.lib-table');
      const run = (scroll) =>
        new Promise((resolve) => {
          const times = [];
          let last = performance.now();
          let left = 120;
          const step = () => {
            const now = performance.now();
            times.push(now - last);
            last = now;
            if (scroll) el.scrollTop += 480;
            if (--left > 0) requestAnimationFrame(step);
            else resolve(times.slice(1));
          };
          requestAnimationFrame(step);
        });
      return { idle: await run(false), scrolling: await run(true) };
    }), LIMIT_MS, 'the scroll frames');
    console.log(line(`frame time while the table scrolls, ${n} papers`, stats(frames.scrolling)));
    console.log(line(`  reference: frame time, page idle`, stats(frames.idle)));
    if (errors.length > 0) throw new Error(`the page threw: ${errors.join('; ')}`);
    await page.close();
  } finally {
    await harness.stop();
  }
}

async function pdfImportFigures(browser, server) {
  const count = 100;
  const harness = await limited(startHarness(), LIMIT_MS, 'starting the harness');
  try {
    const dir = join(harness.base, 'home', 'pdfs');
    mkdirSync(dir, { recursive: true });
    const files = Array.from({ length: count }, (_, i) => [join(dir, `paper-${i}.pdf`), [`Bench paper ${i} on imports`, `Page text of paper ${i}`, `Published ${1990 + (i % 30)}`]]);
    const script = `import json, sys\nsys.path.insert(0, ${JSON.stringify(join(ROOT, 'engine/tests'))})\nfrom pdfs import make_pdf\nfor path, lines in json.loads(sys.argv[1]): make_pdf(path, [lines])`;
    const made = spawnSync('python3', ['-c', script, JSON.stringify(files)], { encoding: 'utf8' });
    if (made.status !== 0) throw new Error(made.stderr);

    const { page, errors } = await limited(openPage(browser, harness, server.url), LIMIT_MS, 'opening the page');
    await page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });
    await limited(page.keyboard.press('Control+2'), LIMIT_MS, 'opening the Library');
    await page.getByText('This library is empty.').waitFor({ timeout: 30_000 });
    const before = harness.engineRequests().length;
    const box = await page.locator('.lib-table').boundingBox({ timeout: LIMIT_MS });
    const started = Date.now();
    await limited(harness.drop(files.map(([path]) => path), { x: box.x + box.width / 2, y: box.y + box.height / 2 }), LIMIT_MS, 'the drop');
    await page.waitForFunction(
      (n) => {
        const tasks = [...document.querySelectorAll('.lib-toast-task')];
        return tasks.length === n && tasks.every((t) => t.dataset.status === 'ready' || t.dataset.status === 'failed');
      },
      count,
      { timeout: 600_000, polling: 50 },
    );
    const wall = (Date.now() - started) / 1000;
    await page.getByText(`${count} in library`).waitFor({ timeout: 60_000 });
    const requests = harness.engineRequests().slice(before);
    const jobs = requests.filter((r) => r.path.startsWith('/v1/jobs/')).length;
    const lists = requests.filter((r) => r.method === 'GET' && r.path === '/v1/references').length;
    if (errors.length > 0) throw new Error(`the page threw: ${errors.join('; ')}`);
    await page.close();

    // Reference: the same work with no page in between, one PDF after another.
    const call = (method, path, body) => limited(engineRequest(harness, method, path, body), LIMIT_MS, `${method} ${path}`);
    await call('POST', '/v1/admin/reset', { confirm: 'DELETE' });
    const direct = Date.now();
    for (const [i, [path]] of files.entries()) {
      // As the page does: copied into the store first, the engine reads the copy.
      const stored = await limited(harness.invoke('library_store_pdf', { paperId: `paper_direct_${i}`, sourcePath: path }), LIMIT_MS, 'storing a PDF');
      const { paper } = await call('POST', '/v1/references/import-pdf', { file_path: stored.path, paper_id: `paper_direct_${i}` });
      let job = await call('POST', '/v1/index/paper', { paper_id: paper.paper_id, file_path: stored.path, background: true });
      const deadline = Date.now() + LIMIT_MS;
      while (!['completed', 'failed', 'cancelled'].includes(job.status)) {
        if (Date.now() > deadline) throw new Error(`library table bench: indexing job ${job.id} still ${job.status} after ${LIMIT_MS / 1000} s`);
        await sleep(5);
        job = await call('GET', `/v1/jobs/${job.id}`);
      }
    }
    const directWall = (Date.now() - direct) / 1000;
    console.log(`  ${count}-PDF drop → every task ready${' '.repeat(27)} ${wall.toFixed(1)} s   jobs.get ${(jobs / wall).toFixed(1)}/s (${jobs} in all)   full list reloads ${lists}`);
    console.log(`    reference: the same ${count} PDFs imported, stored and indexed by direct calls   ${directWall.toFixed(1)} s`);
  } finally {
    await harness.stop();
  }
}

const server = await serveStatic(PAGE_DIR);
const browser = await limited(launchBrowser(), LIMIT_MS, 'starting Chromium');
console.log(`cores: ${cpus().length}`);
try {
  // An argument picks one part: "table" or "pdf".
  const only = process.argv[2];
  if (only !== 'pdf') for (const n of [10_000, 50_000]) await tableFigures(browser, server, n);
  if (only !== 'table') await pdfImportFigures(browser, server);
} finally {
  await limited(browser.close(), LIMIT_MS, 'closing Chromium').catch((error) => console.error(error.message));
  await server.close();
}
