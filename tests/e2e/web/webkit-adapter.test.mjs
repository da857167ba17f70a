// The WebKitGTK adapter's own browser: it paints as the application's window does without a GPU,
// and a page whose web process dies is reported with what the browser and the page said last.
// Chromium has none of WebKitGTK's processes: there these tests are skipped.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, serveStatic } from './harness.mjs';
import { isWebKit } from './webkit.mjs';

const ONLY_WEBKIT = isWebKit() ? {} : { skip: "WebKitGTK's own processes; Chromium has none of them" };

const children = (pid) =>
  readdirSync('/proc')
    .filter((p) => /^\d+$/.test(p))
    .filter((p) => {
      try {
        return readFileSync(`/proc/${p}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1] === String(pid);
      } catch {
        return false; // gone meanwhile
      }
    });
/** The web processes of the page's browser (the driver's MiniBrowser's children). */
const webProcesses = (page) => children(page._driver.child.pid).flatMap(children).filter((p) => readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('WebKitWebProcess'));
const threadNames = (pid) => readdirSync(`/proc/${pid}/task`).map((t) => readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim());

describe('the WebKitGTK browser of the suites', ONLY_WEBKIT, () => {
  let dir;
  let server;
  let browser;
  let page;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'oskel-webkit-adapter-'));
    // Enough to paint in tiles: gradients, shadows and a layer of its own.
    const boxes = Array.from({ length: 40 }, (_, i) => `<div style="margin:8px;height:120px;border-radius:16px;box-shadow:0 4px 20px #0006;background:linear-gradient(${i * 9}deg,#c33,#33c)${i % 5 ? '' : ';will-change:transform'}"></div>`);
    writeFileSync(join(dir, 'index.html'), `<!doctype html><html><head><title>painted</title></head><body>${boxes.join('')}</body></html>`);
    server = await serveStatic(dir);
    // One browser (each takes long to start): the last test ends its page.
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => document.readyState === 'complete');
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it('paints with Skia but no GPU painting threads, as the window does without a GPU', async () => {
    for (const y of [0, 2000, 4000, 0]) {
      await page.evaluate((top) => window.scrollTo(0, top), y);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    }
    const web = webProcesses(page);
    assert.ok(web.length, 'the browser has a web process');
    const threads = web.flatMap(threadNames);
    assert.ok(threads.includes('SkiaCPUWorker'), threads.join(' '));
    assert.ok(!threads.includes('SkiaGPUWorker'), threads.join(' '));
  });

  it("reports a crashed page with the browser's last output and the page's last messages", async () => {
    await page.evaluate(() => console.warn('last words before the crash'));
    for (const pid of webProcesses(page)) process.kill(Number(pid), 'SIGABRT');
    // The driver may first fail a command on the dying page in its own words.
    let error;
    for (const end = Date.now() + 20_000; !error && Date.now() < end; ) {
      error = await page.title().then(
        () => null,
        (e) => (/page crash or hang/.test(e.message) ? e : null),
      );
      if (!error) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(error, 'the driver says the page crashed');
    assert.match(error.message, /--- the browser's last output:\n(.*\n)*.*WebProcess CRASHED/);
    assert.match(error.message, /--- the kernel's record of crashes since it started:\n/);
    assert.match(error.message, /--- the page's last messages:\n(.*\n)*warning: last words before the crash/);
  });
});
