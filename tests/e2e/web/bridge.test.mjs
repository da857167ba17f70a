import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, PAGE_DIR, serveStatic, startHarness } from './harness.mjs';

describe('host bridge against the native command harness', () => {
  let server;
  let browser;
  let harness;
  let page;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness();
    ({ page } = await openPage(browser, harness, server.url));
    await page.getByTestId('app-title').waitFor();
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('reaches the real engine_state handler through window.oskel', async () => {
    // The harness launches the stand-in engine; the page's status call reports it ready.
    await page.waitForFunction(() => window.oskel.getEngineStatus().then((s) => s?.status === 'ready'), null, { timeout: 60_000, polling: 200 });
    const status = await page.evaluate(() => window.oskel.getEngineStatus());
    assert.equal(status.status, 'ready', JSON.stringify(status));
    const info = await page.evaluate(() => window.oskel.getEngineInfo());
    assert.match(info.baseUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.ok(await page.evaluate(() => window.__oskelTest.invoked.includes('engine_state')));
  });

  it('passes a native failure to the caller as the plain message string', async () => {
    const failure = await page.evaluate(async () => {
      try {
        await window.oskel.project.read('/no/such/manuscript', 'main.tex');
        return null;
      } catch (error) {
        return { type: typeof error, isError: error instanceof Error, text: String(error) };
      }
    });
    assert.equal(failure?.type, 'string', JSON.stringify(failure));
    assert.equal(failure.isError, false);
    assert.notEqual(failure.text, '');
  });

  it('passes menu commands on, but answers check-for-updates itself and ignores empty ones', async () => {
    await page.evaluate(() => {
      window.__menu = [];
      window.oskel.onMenuCommand((id) => window.__menu.push(id));
    });
    const before = await page.evaluate(() => window.__oskelTest.invoked.length);
    for (const payload of ['', 'check-for-updates', 'nav-plan']) await harness.emit('menu:command', payload);
    await page.waitForFunction(() => window.__menu.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__menu), ['nav-plan']);
    assert.equal(await page.evaluate(() => window.__oskelTest.invoked.length), before);
  });
});
