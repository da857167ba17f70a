import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, PAGE_DIR, screenshot, serveStatic, startHarness } from './harness.mjs';

const statuses = (page) => page.evaluate(() => window.__oskelTest.statuses);
const recoveries = (page) => page.evaluate(() => window.__oskelTest.events.filter((e) => e.event === 'engine:recovered').length);

describe('engine readiness against the harness and the stand-in engine', () => {
  let server;
  let browser;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('goes from connecting to ready with the shell reporting', async () => {
    const harness = await startHarness();
    try {
      const { page, errors } = await openPage(browser, harness, server.url);
      await page.waitForFunction(() => window.__oskelTest.statuses.includes('ready'), null, { timeout: 60_000 });
      const seen = await statuses(page);
      assert.equal(seen[0], 'connecting');
      assert.equal(seen.at(-1), 'ready');
      assert.equal(await recoveries(page), 0);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await harness.stop();
    }
  });

  it('shows the notice when the engine keeps dying and fires engine:recovered once after "try again"', async () => {
    const harness = await startHarness();
    try {
      // The shell's word drives the page; only the page's clock is ours to move.
      const { page, errors } = await openPage(browser, harness, server.url, { beforeLoad: (p) => p.clock.install() });
      await page.waitForFunction(() => window.__oskelTest.statuses.includes('ready'), null, { timeout: 60_000 });
      // From here the page's time moves only when the test moves it: a retry timer cannot swap the
      // notice for "Loading" between finding "try again" and clicking it.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1_000));

      // Crashing every engine it launches makes the supervisor give up.
      await crashUntilFailed(harness);
      await page.waitForFunction(() => window.__oskelTest.statuses.includes('unreachable'));
      assert.equal(await recoveries(page), 0);

      // Retries (after 2, 4, 8 s) find the engine still failed; the notice shows its alert once it
      // has been up for 6 s.
      const alert = page.getByRole('alert').filter({ hasText: 'The engine is unavailable —' });
      const deadline = Date.now() + 30_000;
      while (Date.now() < deadline && (await alert.count()) === 0) {
        await page.clock.fastForward(1_000);
        await sleep(100);
      }
      await alert.waitFor({ timeout: 1_000 });
      await screenshot(page, 'engine-unavailable');
      assert.equal(await page.evaluate(() => window.__oskelTest.invoked.includes('engine_restart')), false);

      await alert.getByRole('button', { name: 'try again' }).click();
      await page.waitForFunction(() => window.__oskelTest.invoked.includes('engine_restart'));
      await untilReady(page);
      await page.clock.fastForward(30_000);
      assert.equal(await recoveries(page), 1);
      assert.equal(await page.getByRole('alert').count(), 0);
      assert.equal((await harness.invoke('engine_state')).status, 'ready');
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await harness.stop();
    }
  });

  it('finds a killed engine again by its own probing when the shell says nothing', async () => {
    const harness = await startHarness();
    try {
      // Without shell events and without the shell's snapshot the page's own /health probing decides.
      const { page, errors } = await openPage(browser, harness, server.url, {
        dropEvents: ['engine:status'],
        dropCommands: ['engine_state'],
        // The pages share one browser context, and so one clock, which the test before paused:
        // the page's own retries need it flowing.
        beforeLoad: async (p) => {
          await p.clock.install();
          await p.clock.resume();
        },
      });
      await page.waitForFunction(() => window.__oskelTest.statuses.includes('ready'), null, { timeout: 60_000 });
      const before = await harness.invoke('engine_connection');
      const engines = engineProcesses(harness);
      assert.ok(engines.length > 0, `no engine among ${JSON.stringify(harness.descendants())}`);
      for (const { pid } of engines) process.kill(pid, 'SIGKILL');

      // Two missed heartbeats, 10 s apart.
      for (let i = 0; i < 3 && !(await statuses(page)).includes('unreachable'); i++) {
        await page.clock.fastForward(10_000);
        await sleep(250);
      }
      await page.waitForFunction(() => window.__oskelTest.statuses.includes('unreachable'));
      await page.locator('.frame-notice', { hasText: 'Loading' }).waitFor();

      // The supervisor has relaunched it on a new port with a new token; the retry finds it there.
      await untilReady(page);
      const after = await harness.invoke('engine_connection');
      assert.notDeepEqual(after, before);
      await page.clock.fastForward(30_000);
      assert.equal(await recoveries(page), 1);
      assert.equal(await page.locator('.frame-notice').count(), 0);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await harness.stop();
    }
  });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const engineProcesses = (harness) => harness.descendants().filter((p) => /oskel[-_]engine/.test(p.cmdline));

/** Moves the page's clock in small steps until it shows "ready" again (real engine start-up in between). */
async function untilReady(page) {
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline && (await statuses(page)).at(-1) !== 'ready') {
    await page.clock.fastForward(400);
    await sleep(200);
  }
  assert.equal((await statuses(page)).at(-1), 'ready', JSON.stringify(await statuses(page)));
}

/** Kills every engine the harness launches until its supervisor reports "failed". */
async function crashUntilFailed(harness) {
  let failed = false;
  const stop = harness.onEvent((event, payload) => {
    if (event === 'engine:status' && payload?.status === 'failed') failed = true;
  });
  try {
    const killed = new Set();
    const deadline = Date.now() + 60_000;
    while (!failed) {
      assert.ok(Date.now() < deadline, 'the supervisor never gave up');
      for (const { pid } of engineProcesses(harness)) {
        if (killed.has(pid)) continue;
        killed.add(pid);
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Already gone.
        }
      }
      await sleep(50);
    }
  } finally {
    stop();
  }
}
