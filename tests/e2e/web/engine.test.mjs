import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { harnessMissing, launchBrowser, openPage, PAGE_DIR, screenshot, serveStatic, startHarness } from './harness.mjs';

const statuses = (page) => page.evaluate(() => window.__oskelTest.statuses);
const recoveries = (page) => page.evaluate(() => window.__oskelTest.events.filter((e) => e.event === 'engine:recovered').length);

describe('engine readiness against the harness and the stand-in engine', { skip: harnessMissing() }, () => {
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

  it('shows the notice when the engine dies and fires engine:recovered once when it is back', async () => {
    const harness = await startHarness();
    try {
      // Without shell events the page's own probing decides; its clock is ours to move.
      const { page } = await openPage(browser, harness, server.url, {
        dropEvents: ['engine:status'],
        beforeLoad: (p) => p.clock.install(),
      });
      await page.waitForFunction(() => window.__oskelTest.statuses.includes('ready'), null, { timeout: 60_000 });
      const engines = harness.descendants().filter((p) => /oskel[-_]engine/.test(p.cmdline));
      assert.ok(engines.length > 0, `no engine among ${JSON.stringify(harness.descendants())}`);
      for (const { pid } of engines) process.kill(pid, 'SIGKILL');

      for (let i = 0; i < 3 && !(await statuses(page)).includes('unreachable'); i++) await page.clock.fastForward(10_000);
      await page.waitForFunction(() => window.__oskelTest.statuses.includes('unreachable'));
      await page.clock.fastForward(6_000);
      await page.getByRole('alert').filter({ hasText: 'The engine is unavailable —' }).waitFor();
      await screenshot(page, 'engine-unavailable');

      const deadline = Date.now() + 60_000;
      while (Date.now() < deadline && (await statuses(page)).at(-1) !== 'ready') {
        await page.clock.fastForward(2_000);
        await new Promise((r) => setTimeout(r, 250));
      }
      assert.equal((await statuses(page)).at(-1), 'ready');
      await page.clock.fastForward(30_000);
      assert.equal(await recoveries(page), 1);
      assert.equal(await page.getByRole('alert').count(), 0);
      await page.close();
    } finally {
      await harness.stop();
    }
  });
});
