// Shared by the planning suites: readiness, dates as the browser counts them, the date picker and
// the engine's records.
import { engineRequest } from './harness.mjs';

export const ready = (page) => page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });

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
