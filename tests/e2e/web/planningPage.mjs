// Shared by the planning suites: readiness, dates as the browser counts them, the date picker and
// the engine's records.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { engineRequest, launchBrowser, openPage, PAGE_DIR, serveStatic, startHarness } from './harness.mjs';

export const ready = (page) => page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });

/**
 * The page against a harness of its own for one `describe`. Its `before` opens the page, lets
 * `seed(harness, page)` store records through the engine and reloads, so the page starts from
 * them; `at` holds `page`, `errors` and `harness` from then on.
 */
export function seededPage(seed) {
  const at = {};
  let server;
  let browser;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    at.harness = await startHarness();
    ({ page: at.page, errors: at.errors } = await openPage(browser, at.harness, server.url));
    await ready(at.page);
    await seed(at.harness, at.page);
    await at.page.reload();
    await ready(at.page);
  });
  after(async () => {
    await browser?.close();
    await at.harness?.stop();
    await server?.close();
  });
  return at;
}

/** YYYY-MM-DD of the browser's local today plus `days`. */
export const dayKey = (page, days) =>
  page.evaluate((d) => {
    const at = new Date();
    at.setDate(at.getDate() + d);
    return `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')}`;
  }, days);

/** Picks `key` in the open date picker, moving to its month and year first. */
export async function pickDate(page, key) {
  const picker = page.getByRole('dialog', { name: 'Choose a date' });
  await picker.waitFor();
  const [year, month] = key.split('-').map(Number);
  await picker.getByLabel('Year', { exact: true }).selectOption(String(year));
  await picker.getByLabel('Month', { exact: true }).selectOption(String(month));
  await picker.getByRole('gridcell', { name: key }).click();
  await picker.waitFor({ state: 'detached' });
}

export const manuscripts = async (harness) => (await engineRequest(harness, 'GET', '/v1/manuscripts')).manuscripts;
export const manuscriptNamed = async (harness, title) => (await manuscripts(harness)).find((m) => m.title === title);

export async function waitFor(check, what, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * In a side list scrolled to its end, the row before the last is clicked and the one before it
 * chosen with Enter, both fully in view: each time the list stays where it is, its last row in
 * view, and the row is selected (`chosen` is the attribute that says so). The list comes to its end
 * while its scroll events are held back from the page, as when a wheel's scroll is reported late:
 * what the list's code last heard is 100 px short of where it is. `rows` are the last three.
 */
export async function assertChoosingKeepsPlace(page, body, [third, second, last], chosen) {
  await selectKeepingPlace(page, body, second, last, () => second.click());
  assert.equal(await second.getAttribute(chosen), 'true');
  await selectKeepingPlace(page, body, third, last, async () => {
    await third.evaluate((el) => el.focus());
    await page.keyboard.press('Enter');
  });
  assert.equal(await third.getAttribute(chosen), 'true');
}

async function selectKeepingPlace(page, body, row, last, select) {
  await body.evaluate((el) => {
    el.scrollTop = el.scrollHeight - el.clientHeight - 100;
  });
  await last.waitFor();
  await new Promise((r) => setTimeout(r, 300));
  const at = await body.evaluate((el) => {
    window.__heldScroll = (event) => event.target === el && event.stopImmediatePropagation();
    window.addEventListener('scroll', window.__heldScroll, true);
    el.scrollTop = el.scrollHeight;
    return el.scrollTop;
  });
  try {
    const inView = async (locator) => {
      const box = await body.boundingBox();
      const r = await locator.boundingBox();
      return r !== null && r.y >= box.y - 0.5 && r.y + r.height <= box.y + box.height + 0.5;
    };
    assert.ok(await inView(row), 'the row to select is fully in view');
    await select();
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await body.evaluate((el) => el.scrollTop), at, 'the list stays where it is');
    assert.ok(await inView(last), 'the last row is still in view');
  } finally {
    await page.evaluate(() => window.removeEventListener('scroll', window.__heldScroll, true));
  }
}
