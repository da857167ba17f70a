import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { GALLERY_DIR, launchBrowser, screenshot, serveStatic } from './harness.mjs';

describe('UI kit in Chromium', () => {
  let server;
  let browser;
  before(async () => {
    server = await serveStatic(GALLERY_DIR);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  const open = async (query = '') => {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/gallery.html${query}`);
    await page.getByText('No papers yet').waitFor();
    return page;
  };
  const rootState = (page) =>
    page.evaluate(() => ({
      dark: document.documentElement.classList.contains('dark'),
      black: document.documentElement.getAttribute('data-theme'),
      surface: getComputedStyle(document.documentElement).getPropertyValue('--surface-page').trim(),
    }));

  for (const [theme, expected] of [
    ['light', { dark: false, black: null, surface: '#fff' }],
    ['dark', { dark: true, black: null, surface: '#1e1e1e' }],
    ['black', { dark: true, black: 'black', surface: '#000' }],
  ]) {
    it(`applies the ${theme} theme and saves a screenshot`, async () => {
      const page = await open(`?theme=${theme}`);
      assert.deepEqual(await rootState(page), expected);
      await page.getByRole('button', { name: 'Primary' }).click();
      await page.getByTestId('tip-anchor').hover();
      await page.getByRole('tooltip').waitFor();
      await screenshot(page, `kit-${theme}`);
      await page.close();
    });
  }

  it('follows the system colour scheme live while the choice is "system"', async () => {
    const page = await open('?theme=system');
    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal((await rootState(page)).dark, false);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await page.close();
  });

  it('stacks error toasts, removes a pressed one alone, and expires the rest after 6 s', async () => {
    const page = await browser.context.newPage();
    await page.clock.install();
    await page.goto(`${server.url}/gallery.html?theme=light`);
    const primary = page.getByRole('button', { name: 'Primary' });
    await primary.click();
    await page.clock.runFor(1000);
    await primary.click();
    const toasts = page.locator('.kit-toast');
    assert.equal(await toasts.count(), 2);
    assert.equal(await toasts.first().textContent(), "Couldn't open the folder — permission denied");
    await toasts.first().click();
    assert.equal(await toasts.count(), 1);
    await page.clock.runFor(4999);
    assert.equal(await toasts.count(), 1);
    await page.clock.runFor(2);
    await page.waitForFunction(() => document.querySelectorAll('.kit-toast').length === 0);
    await page.close();
  });

  it('traps focus in a dialog, ignores Escape when locked, closes on Escape otherwise', async () => {
    const page = await open('?theme=light');
    const opener = page.getByRole('button', { name: 'Open locked dialog' });
    await opener.click();
    const dialog = page.getByRole('dialog', { name: 'Example' });
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.equal(await dialog.count(), 1);
    await page.getByRole('button', { name: 'Done' }).click();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Open locked dialog');

    await page.getByRole('button', { name: 'Open dialog', exact: true }).click();
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    await page.close();
  });

  it('focuses the confirm button and cancels on Escape', async () => {
    const page = await open('?theme=light');
    await page.getByRole('button', { name: 'Confirm' }).click();
    await page.getByRole('dialog', { name: 'Remove paper?' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Remove');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.getByTestId('log').locator('li').allTextContents(), ['cancelled']);
    await page.close();
  });

  it('opens a tooltip below its element near the top edge and names an unnamed icon option', async () => {
    const page = await open('?theme=light');
    await page.evaluate(() => {
      const anchor = document.querySelector('[data-testid="tip-anchor"]');
      Object.assign(anchor.style, { position: 'fixed', top: '2px', left: '300px' });
    });
    await page.getByTestId('tip-anchor').hover();
    const tip = page.getByRole('tooltip');
    await tip.waitFor();
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[role=tooltip]')).opacity === '1');
    const [anchorBox, tipBox] = [await page.getByTestId('tip-anchor').boundingBox(), await tip.boundingBox()];
    assert.ok(tipBox.y >= anchorBox.y + anchorBox.height, `tooltip at ${tipBox.y} should sit below ${anchorBox.y + anchorBox.height}`);
    assert.equal(await page.getByRole('button', { name: 'Grid view' }).count(), 1);
    await page.close();
  });
});
