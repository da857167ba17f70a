// The Plan and Venues against the harness and the stand-in's venue catalogue: deadlines chosen in
// the picker sort and badge the rows; deleting the filtered status category returns the filter to
// All; a venue tracked in one place is tracked in the other, and Undo brings it back; "Set as
// target" keeps the deadline; the heatmap shows today once a version is saved; removing a
// manuscript whose workspace has unsaved edits asks first; failures are reported, not swallowed.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { engineRequest, launchBrowser, openPage, PAGE_DIR, screenshot, serveStatic, startHarness } from './harness.mjs';
import { assertChoosingKeepsPlace, dayKey, manuscriptNamed, pickDate, ready, seededPage, waitFor } from './planningPage.mjs';

const planRows = (page) => page.locator('.section-plan .plan-row:not(.plan-head)');
const planRow = (page, title) => planRows(page).filter({ hasText: title });
const rowTitles = (page) => planRows(page).locator('.plan-title').allTextContents();

describe('the Plan and Venues against the harness', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  let alphaRoot;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness();
    alphaRoot = join(harness.base, 'home', 'papers', 'alpha');
    mkdirSync(alphaRoot, { recursive: true });
    writeFileSync(join(alphaRoot, 'main.tex'), '\\documentclass{article}\\begin{document}Alpha\\end{document}\n');
    ({ page, errors } = await openPage(browser, harness, server.url));
    await ready(page);
    for (const [title, root] of [['Gamma paper', null], ['Beta paper', null], ['Alpha paper', alphaRoot]]) {
      await engineRequest(harness, 'POST', '/v1/manuscripts', root ? { title, root } : { title });
    }
    // The list is read when the page starts: start it again with the records in place.
    await page.reload();
    await ready(page);
    await page.keyboard.press('Control+1');
    await planRow(page, 'Alpha paper').waitFor();
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('deadlines chosen in the picker are stored as manual days, sort the rows and badge them', async () => {
    const plan = [
      ['Alpha paper', 10, 'D-10', false],
      ['Beta paper', 3, 'D-3', true],
      ['Gamma paper', 0, 'Due today', true],
    ];
    for (const [title, days] of plan) {
      await planRow(page, title).getByTitle('Set a deadline').click();
      await pickDate(page, await dayKey(page, days));
    }
    await waitFor(async () => (await rowTitles(page)).join('|') === 'Gamma paper|Beta paper|Alpha paper', 'rows by deadline');
    for (const [title, days, text, urgent] of plan) {
      const badge = planRow(page, title).getByTitle('Change deadline').locator('.kit-pill');
      assert.equal(await badge.innerText(), text);
      assert.equal((await badge.getAttribute('style')).includes('var(--color-error)'), urgent, `${title} tone`);
      const record = await manuscriptNamed(harness, title);
      assert.deepEqual([record.deadline, record.deadline_source], [await dayKey(page, days), 'manual']);
    }
    // The side list orders by the same days.
    const side = await page.locator('.section-plan .planning-side-row .planning-side-title').allTextContents();
    assert.deepEqual(side, ['Gamma paper', 'Beta paper', 'Alpha paper']);

    // The picker reopens on the chosen month; "Clear date" clears it in the engine.
    await planRow(page, 'Gamma paper').getByTitle('Change deadline').click();
    const picker = page.getByRole('dialog', { name: 'Choose a date' });
    assert.equal(await picker.locator('[aria-selected="true"]').getAttribute('aria-label'), await dayKey(page, 0));
    assert.equal(await picker.locator('[aria-current="date"]').count(), 1);
    await screenshot(page, 'plan-deadline-picker');
    await picker.getByRole('button', { name: 'Clear date' }).click();
    await waitFor(async () => (await manuscriptNamed(harness, 'Gamma paper')).deadline === null, 'the cleared deadline');
    await planRow(page, 'Gamma paper').getByTitle('Set a deadline').waitFor();
    assert.equal((await rowTitles(page)).at(-1), 'Gamma paper');
  });

  it('a click on "Set deadline" leaves no title for the window to draw over the picker while it is open', async () => {
    const button = planRow(page, 'Gamma paper').getByRole('button', { name: 'Set deadline' });
    const box = await button.boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    // What the window would show as its tooltip at the pointer: the nearest title above the element there.
    const titleUnder = ({ x, y }) => document.elementFromPoint(x, y)?.closest('[title]')?.getAttribute('title') ?? null;
    await page.mouse.move(at.x, at.y);
    assert.equal(await page.evaluate(titleUnder, at), 'Set a deadline');
    await page.mouse.down();
    await page.mouse.up();
    const picker = page.getByRole('dialog', { name: 'Choose a date' });
    await picker.waitFor();
    await page.mouse.move(at.x + 1, at.y + 1);
    assert.ok(await page.evaluate(({ x, y }) => !!document.elementFromPoint(x, y)?.closest('.deadline-button'), { x: at.x + 1, y: at.y + 1 }), 'the pointer is still on the button');
    assert.equal(await page.evaluate(titleUnder, { x: at.x + 1, y: at.y + 1 }), '', 'no title for the window to show over the picker');
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(titleUnder, at), 'Set a deadline');
  });

  it('a second press on the button that opened a popover closes it', async () => {
    for (const [what, opener, popover] of [
      ['the category manager', page.locator('.section-plan').getByRole('button', { name: 'Manage categories' }), page.getByLabel('Categories', { exact: true })],
      ['the status menu', planRow(page, 'Alpha paper').getByRole('button', { name: /^Status: / }), page.getByRole('menu')],
      ['the profile', page.getByRole('button', { name: 'Profile', exact: true }), page.getByRole('dialog', { name: 'Profile' })],
    ]) {
      await opener.click();
      await popover.waitFor();
      await opener.click();
      // The press closed it; the click that follows must not have opened it again.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await popover.count(), 0, `${what} closed by its own button`);
      await opener.click();
      await popover.waitFor();
      await page.keyboard.press('Escape');
      await popover.waitFor({ state: 'detached' });
    }
  });

  it('deleting the category the filter shows returns the filter to All and moves its manuscripts', async () => {
    await planRow(page, 'Beta paper').getByRole('button', { name: 'Status: Drafting' }).click();
    await page.getByRole('menuitem', { name: 'Submitted' }).click();
    await waitFor(async () => (await manuscriptNamed(harness, 'Beta paper')).status === 'submitted', 'the new status');
    await page.locator('.section-plan .scope-chip', { hasText: 'Submitted' }).click();
    await waitFor(async () => (await rowTitles(page)).join('|') === 'Beta paper', 'the filtered table');
    await page.locator('.section-plan').getByRole('button', { name: 'Manage categories' }).click();
    const manager = page.getByLabel('Categories');
    await manager.locator('.category-row', { has: page.getByLabel('Rename Submitted') }).getByRole('button', { name: 'Delete category' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete “Submitted”?' });
    assert.match(await confirm.innerText(), /1 item will move to “Drafting”\./);
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await page.keyboard.press('Escape');
    await waitFor(async () => (await page.locator('.section-plan .scope-chip[aria-pressed="true"]').innerText()).startsWith('All'), 'the All chip');
    assert.equal(await planRows(page).count(), 3);
    await waitFor(async () => (await manuscriptNamed(harness, 'Beta paper')).status === 'drafting', 'the reassigned status');
  });

  it('a category deleted from the keyboard hands the focus to the row that takes its place, not to the page', async () => {
    const manage = page.locator('.section-plan').getByRole('button', { name: 'Manage categories' });
    const openManager = async () => {
      await manage.focus();
      await page.keyboard.press('Enter');
      await manager.waitFor();
    };
    const manager = page.getByLabel('Categories', { exact: true });
    const row = (label) => manager.locator('.category-row', { has: page.getByLabel(`Rename ${label}`, { exact: true }) });
    const labels = () => manager.locator('.category-row .category-input').evaluateAll((inputs) => inputs.map((i) => i.value));
    const added = ['Key one', 'Key two', 'Key three'];
    await openManager();
    for (const label of added) {
      await manager.getByLabel('New category name').fill(label);
      await page.keyboard.press('Enter');
      await row(label).waitFor();
    }
    await page.keyboard.press('Escape');
    await manager.waitFor({ state: 'detached' });
    // One of them in use: its delete asks first, and the question has the focus meanwhile.
    await planRow(page, 'Gamma paper').getByRole('button', { name: /^Status: / }).click();
    await page.getByRole('menuitem', { name: 'Key two' }).click();
    await waitFor(async () => (await manuscriptNamed(harness, 'Gamma paper')).status !== 'drafting', 'the new status');
    await openManager();
    const focusedRow = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return { label: el?.closest('.category-row')?.querySelector('.category-input')?.value ?? null, name: el?.getAttribute('aria-label') ?? el?.tagName };
      });
    /** Where the focus is once it is in a row again, or after five seconds wherever it is. */
    const settledFocus = async () => {
      for (let i = 0; i < 50 && (await focusedRow()).label === null; i++) await new Promise((r) => setTimeout(r, 100));
      return focusedRow();
    };
    const before = await labels();
    const cases = [
      // [deleted, asks first, where the focus goes]
      ['Key one', false, { label: 'Key two', name: 'Delete category' }],
      ['Key two', true, { label: 'Key three', name: 'Delete category' }],
      ['Key three', false, { label: before[before.indexOf('Key one') - 1], name: 'Delete category' }],
    ];
    for (const [label, asks, focus] of cases) {
      await row(label).getByRole('button', { name: 'Delete category' }).focus();
      await page.keyboard.press('Enter');
      if (asks) {
        const question = page.getByRole('dialog', { name: `Delete “${label}”?` });
        await question.waitFor();
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Delete');
        await page.keyboard.press('Enter');
        await question.waitFor({ state: 'detached' });
      }
      await row(label).waitFor({ state: 'detached' });
      assert.deepEqual(await settledFocus(), focus, `after deleting ${label}`);
      assert.equal(await manager.count(), 1, 'the manager stays open');
    }
    assert.deepEqual(await labels(), before.filter((l) => !added.includes(l)));
    await waitFor(async () => (await manuscriptNamed(harness, 'Gamma paper')).status === 'drafting', 'the reassigned status');
    await page.keyboard.press('Escape');
    await manager.waitFor({ state: 'detached' });
  });

  it('a category deleted with the mouse keeps the manager open and hands the focus to its neighbour', async () => {
    const manage = page.locator('.section-plan').getByRole('button', { name: 'Manage categories' });
    const manager = page.getByLabel('Categories', { exact: true });
    const row = (label) => manager.locator('.category-row', { has: page.getByLabel(`Rename ${label}`, { exact: true }) });
    const labels = () => manager.locator('.category-row .category-input').evaluateAll((inputs) => inputs.map((i) => i.value));
    const added = ['Mouse one', 'Mouse two', 'Mouse three'];
    await manage.click();
    await manager.waitFor();
    for (const label of added) {
      await manager.getByLabel('New category name').fill(label);
      await manager.getByRole('button', { name: 'Add' }).click();
      await row(label).waitFor();
    }
    await page.keyboard.press('Escape');
    await manager.waitFor({ state: 'detached' });
    await planRow(page, 'Gamma paper').getByRole('button', { name: /^Status: / }).click();
    await page.getByRole('menuitem', { name: 'Mouse two' }).click();
    await waitFor(async () => (await manuscriptNamed(harness, 'Gamma paper')).status === 'mouse-two', 'the new status');
    await manage.click();
    await manager.waitFor();
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return { label: el?.closest('.category-row')?.querySelector('.category-input')?.value ?? null, name: el?.getAttribute('aria-label') ?? el?.tagName };
      });
    const before = await labels();
    const cases = [
      // [deleted, the answers given with the mouse to its question, where the focus goes]
      ['Mouse one', [], { label: 'Mouse two', name: 'Delete category' }],
      // Cancelling keeps the category; the second question is answered "Delete".
      ['Mouse two', ['Cancel', 'Delete'], { label: 'Mouse three', name: 'Delete category' }],
      ['Mouse three', [], { label: before[before.indexOf('Mouse one') - 1], name: 'Delete category' }],
    ];
    for (const [label, answers, focus] of cases) {
      for (const answer of answers.length ? answers : [null]) {
        await row(label).getByRole('button', { name: 'Delete category' }).click();
        if (answer) {
          const question = page.getByRole('dialog', { name: `Delete “${label}”?` });
          await question.getByRole('button', { name: answer, exact: true }).click();
          await question.waitFor({ state: 'detached' });
        }
        assert.equal(await manager.count(), 1, `the manager stays open after ${answer ?? 'deleting'} ${label}`);
        assert.equal(await row(label).count(), answer === 'Cancel' ? 1 : 0, `${label} after ${answer ?? 'deleting'}`);
      }
      await waitFor(async () => (await focused()).label !== null, `the focus back in a row after deleting ${label}`);
      assert.deepEqual(await focused(), focus, `after deleting ${label}`);
    }
    assert.deepEqual(await labels(), before.filter((l) => !added.includes(l)));
    await waitFor(async () => (await manuscriptNamed(harness, 'Gamma paper')).status === 'drafting', 'the reassigned status');
    await page.keyboard.press('Escape');
    await manager.waitFor({ state: 'detached' });
  });

  it('Set as target links the venue and keeps the deadline', async () => {
    const before = await manuscriptNamed(harness, 'Alpha paper');
    await page.keyboard.press('Control+3');
    const venues = page.locator('.section-venues');
    await venues.getByPlaceholder('Search venues').fill('Journal of Machine Learning');
    const card = venues.getByRole('article', { name: 'Journal of Machine Learning Research' });
    await card.waitFor();
    assert.match(await card.innerText(), /SJR 2\.796/);
    assert.match(await card.innerText(), /H-index 245/);
    await card.getByRole('button', { name: 'Set as target' }).click();
    const menu = page.getByRole('menu', { name: 'Set as target venue for' });
    await menu.getByRole('menuitem', { name: 'Alpha paper' }).click();
    await page.locator('.planning-toast').filter({ hasText: 'Set as target for Alpha paper' }).waitFor();
    // The notice belongs to Venues: it is not drawn over the Plan.
    await page.keyboard.press('Control+1');
    await page.locator('.section-plan').waitFor();
    assert.equal(await page.locator('.planning-toast').count(), 0);
    await page.keyboard.press('Control+3');
    const after = await manuscriptNamed(harness, 'Alpha paper');
    assert.deepEqual([after.venue_id, after.venue_name, after.deadline, after.deadline_source], ['jmlr', 'Journal of Machine Learning Research', before.deadline, 'manual']);
    await screenshot(page, 'venues-discover');
    // The menu shows the check on the linked manuscript.
    await card.getByRole('button', { name: 'Set as target' }).click();
    assert.equal(await menu.getByRole('menuitem', { name: 'Alpha paper' }).getByLabel('Current target').count(), 1);
    await page.keyboard.press('Escape');
  });

  it('a venue tracked in the Plan’s popover is tracked in Venues; untracking there and Undo restores it', async () => {
    await page.keyboard.press('Control+1');
    await planRow(page, 'Alpha paper').getByTitle('View venue').click();
    const popover = page.getByRole('dialog', { name: 'Venue: Journal of Machine Learning Research' });
    await popover.getByRole('button', { name: 'Track venue' }).click();
    await popover.getByRole('button', { name: 'Untrack venue' }).waitFor();
    assert.match(await popover.innerText(), /H-index 245/);
    await page.keyboard.press('Escape');

    await page.keyboard.press('Control+3');
    const venues = page.locator('.section-venues');
    await venues.getByRole('button', { name: 'Tracked 1' }).click();
    const card = venues.getByRole('article', { name: 'Journal of Machine Learning Research' });
    await card.getByRole('button', { name: 'Tracked' }).click();
    await venues.getByText('No venues tracked yet').waitFor();
    await page.locator('.planning-toast').getByRole('button', { name: 'Undo' }).click();
    await card.waitFor();
    assert.equal(await venues.getByRole('button', { name: 'Tracked 1' }).count(), 1);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kivo.venues.tracked.v1')).map((v) => v.id));
    assert.deepEqual(stored, ['jmlr']);

    await page.keyboard.press('Control+1');
    await planRow(page, 'Alpha paper').getByTitle('View venue').click();
    await page.getByRole('dialog', { name: 'Venue: Journal of Machine Learning Research' }).getByRole('button', { name: 'Untrack venue' }).waitFor();
    await page.keyboard.press('Escape');
  });

  it('facets count by type and field; a seed from the popover searches for the venue', async () => {
    await page.keyboard.press('Control+3');
    const venues = page.locator('.section-venues');
    await venues.getByRole('button', { name: 'Discover' }).click();
    await venues.getByPlaceholder('Search venues').fill('');
    await venues.locator('.venues-summary', { hasText: /results/ }).waitFor();
    const count = (name) => venues.getByRole('button', { name: new RegExp(`^${name}`) }).locator('.kit-row-count').innerText();
    const conferences = await count('Conferences');
    await venues.getByRole('button', { name: /^Conferences/ }).click();
    assert.equal(await count('Conferences'), conferences);
    await venues.locator('.venues-summary', { hasText: `${conferences} results · 1 type` }).waitFor();
    await venues.getByRole('button', { name: 'Clear' }).click();
    await screenshot(page, 'venues-facets');

    await page.keyboard.press('Control+1');
    await planRow(page, 'Alpha paper').getByTitle('View venue').click();
    await page.getByRole('dialog', { name: /^Venue:/ }).getByRole('button', { name: 'See details' }).click();
    // Venues takes the seed on its render after the switch, not within the click.
    const search = venues.getByPlaceholder('Search venues');
    await waitFor(async () => (await search.inputValue()) === 'Journal of Machine Learning Research', 'the venue’s name in the search field');
    await venues.getByRole('article', { name: 'Journal of Machine Learning Research' }).waitFor();
  });

  it('the heatmap shows today after a version is saved', async () => {
    await page.keyboard.press('Control+1');
    const today = page.locator('.section-plan .heatmap-square.heatmap-today');
    await today.waitFor();
    assert.equal(await today.getAttribute('data-intensity'), '0');
    await harness.answerNextDialog([alphaRoot]);
    await harness.invoke('project_open');
    await harness.invoke('project_save_version', { root: alphaRoot, label: 'First draft' });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kivo:versions-changed')));
    await waitFor(async () => (await today.getAttribute('data-intensity')) === '1', 'today’s square');
    assert.equal(await today.getAttribute('data-date'), await dayKey(page, 0));
    assert.match(await today.getAttribute('aria-label'), /· Today\. 1 saved version\. 1 file changed · \+1 \/ -0\. main\.tex \(\+1 \/ -0\)/);
    await today.hover();
    const card = page.getByRole('tooltip');
    assert.match(await card.innerText(), /Today[\s\S]*Alpha paper[\s\S]*1 version · \+1\/-0/);
    await screenshot(page, 'plan-heatmap');
  });

  it('removing a manuscript asks, then goes through its workspace’s unsaved-edits guard', async () => {
    await planRow(page, 'Alpha paper').dblclick();
    // The first editor laid out in the shown tab: one still being mounted has no size yet.
    const shownEditor = () => page.evaluate(() => [...document.querySelectorAll('.tab-body:not([hidden]) .cm-content')].findIndex((e) => e.getBoundingClientRect().height > 0));
    await waitFor(async () => (await shownEditor()) >= 0, 'an editor shown in the workspace', 60_000);
    const editor = page.locator('.tab-body:not([hidden]) .cm-content').nth(await shownEditor());
    await editor.click();
    await page.keyboard.type('% not saved');
    await page.keyboard.press('Control+1');
    const sideRow = page.locator('.section-plan .planning-side-row', { hasText: 'Alpha paper' });
    const remove = async () => {
      await sideRow.hover();
      await sideRow.getByRole('button', { name: 'Remove from Plan' }).click();
      const confirm = page.getByRole('dialog', { name: 'Remove this manuscript from the Plan?' });
      assert.match(await confirm.innerText(), /The folder on disk is not deleted\./);
      await confirm.getByRole('button', { name: 'Remove' }).click();
    };
    const ask = page.getByRole('dialog', { name: /^Discard unsaved changes to .*main\.tex\?$/ });
    await remove();
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await ask.waitFor({ state: 'detached' });
    assert.ok(await manuscriptNamed(harness, 'Alpha paper'), 'kept after Cancel');
    await remove();
    await ask.getByRole('button', { name: 'Discard' }).click();
    await waitFor(async () => !(await manuscriptNamed(harness, 'Alpha paper')), 'the removed record');
    await waitFor(async () => (await planRows(page).count()) === 2, 'the table without it');
    assert.equal(await page.locator('.tab-body[data-tab-id^="workspace:"]').count(), 0);
  });

  it('raises no page errors', () => assert.deepEqual(errors, []));
});

describe('a long Plan', () => {
  const COUNT = 200;
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness();
    for (let i = 0; i < COUNT; i++) await engineRequest(harness, 'POST', '/v1/manuscripts', { title: `Manuscript ${i}` });
    ({ page, errors } = await openPage(browser, harness, server.url));
    await ready(page);
    await page.keyboard.press('Control+1');
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('the side list holds only the rows near its view, each telling its place, down to the last', async () => {
    const list = page.locator('.section-plan').getByRole('listbox', { name: 'Manuscripts' });
    const options = list.getByRole('option');
    await options.first().waitFor();
    assert.ok((await options.count()) < 60, `${await options.count()} side rows in the page for ${COUNT} manuscripts`);
    assert.equal(await options.first().getAttribute('aria-setsize'), String(COUNT));
    assert.equal(await options.first().getAttribute('aria-posinset'), '1');

    await page.evaluate(() => {
      const body = document.querySelector('.section-plan .kit-side-panel-left .kit-panel-body');
      body.scrollTop = body.scrollHeight;
    });
    const last = list.locator(`[role="option"][aria-posinset="${COUNT}"]`);
    await last.waitFor();
    assert.ok((await options.count()) < 60);
    await last.click();
    assert.equal(await last.getAttribute('aria-selected'), 'true');
    // Enter on the row before it selects that one instead.
    const before = list.locator(`[role="option"][aria-posinset="${COUNT - 1}"]`);
    await before.evaluate((el) => el.focus());
    await page.keyboard.press('Enter');
    await waitFor(async () => (await before.getAttribute('aria-selected')) === 'true', 'the row chosen by keyboard');
    assert.equal(await last.getAttribute('aria-selected'), 'false');
  });

  it('the side list is where it was left after a visit to Reviews', async () => {
    const offset = () => page.evaluate(() => document.querySelector('.section-plan .kit-side-panel-left .kit-panel-body').scrollTop);
    await page.evaluate(() => {
      document.querySelector('.section-plan .kit-side-panel-left .kit-panel-body').scrollTop = 1500;
    });
    await new Promise((r) => setTimeout(r, 500));
    const left = await offset();
    assert.ok(left > 1000, `the list scrolled to ${left}`);
    await page.keyboard.press('Control+4');
    await page.waitForFunction(() => document.querySelector('.section-plan')?.offsetParent === null);
    await page.keyboard.press('Control+1');
    await page.waitForFunction(() => document.querySelector('.section-plan')?.offsetParent !== null);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await offset(), left);
  });

  it('selecting a row in view at the side list’s end, by click or by Enter, leaves the list where it is', async () => {
    const list = page.locator('.section-plan').getByRole('listbox', { name: 'Manuscripts' });
    const body = page.locator('.section-plan .kit-side-panel-left .kit-panel-body');
    const rows = [COUNT - 2, COUNT - 1, COUNT].map((n) => list.locator(`[role="option"][aria-posinset="${n}"]`));
    await assertChoosingKeepsPlace(page, body, rows, 'aria-selected');
  });

  it('raises no page errors', () => assert.deepEqual(errors, []));
});

describe('the Plan’s popups stay whole and inside the window', () => {
  const LONG = 'Sparse attention for long documents: a survey of efficient transformer variants and their trade-offs';
  const at = seededPage(async (harness) => {
    for (const title of ['Short paper', LONG]) await engineRequest(harness, 'POST', '/v1/manuscripts', { title });
  });
  let harness;
  let page;
  let errors;
  before(async () => {
    ({ harness, page, errors } = at);
    await page.keyboard.press('Control+1');
    await planRow(page, 'Short paper').waitFor();
  });

  // The popup's box against the window's: every side inside it.
  const assertInsideWindow = async (locator, what) => {
    const [box, view] = [await locator.boundingBox(), await page.evaluate(() => [innerWidth, innerHeight])];
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= view[0] && box.y + box.height <= view[1], `${what} at ${JSON.stringify(box)} in a window of ${view}`);
  };

  it('the date picker names its longest month in full; the keyboard picks a day and is handed back to the button', async () => {
    const button = () => planRow(page, 'Short paper').locator('.deadline-button');
    await button().focus();
    await page.keyboard.press('Enter');
    const picker = page.getByRole('dialog', { name: 'Choose a date' });
    await picker.waitFor();
    // A select's own width, laid out free of the row, fits its widest option.
    const [shown, needed] = await picker.getByLabel('Month', { exact: true }).evaluate((select) => {
      const free = select.cloneNode(true);
      free.style.cssText = 'position: absolute; visibility: hidden; width: auto';
      select.parentElement.append(free);
      const width = free.getBoundingClientRect().width;
      free.remove();
      return [select.getBoundingClientRect().width, width];
    });
    assert.ok(shown >= needed - 0.5, `the month list is ${shown} px wide, its longest month needs ${needed} px`);
    await assertInsideWindow(picker, 'the picker');

    // Today: a day of the month the picker opens on.
    const key = await dayKey(page, 0);
    for (let i = 0; i < 40 && (await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) !== key; i++) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await picker.waitFor({ state: 'detached' });
    await waitFor(async () => (await manuscriptNamed(harness, 'Short paper')).deadline === key, 'the deadline picked by keyboard');
    const focusedTitle = () => page.evaluate(() => (document.activeElement?.classList.contains('deadline-button') ? document.activeElement.closest('.plan-row')?.querySelector('.plan-title')?.textContent : document.activeElement?.tagName));
    assert.equal(await focusedTitle(), 'Short paper', 'the focus is back on the row’s deadline button');

    // Escape from inside the picker hands the focus back too.
    await page.keyboard.press('Enter');
    await picker.waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    assert.equal(await focusedTitle(), 'Short paper');
  });

  it('the status menu of a row at the window’s right edge opens inside the window', async () => {
    await planRow(page, 'Short paper').getByRole('button', { name: 'Status: Drafting' }).click();
    const menu = page.getByRole('menu');
    await menu.waitFor();
    await assertInsideWindow(menu, 'the status menu');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });

  it('a long title in the Set as target menu keeps to one row', async () => {
    await page.keyboard.press('Control+3');
    const venues = page.locator('.section-venues');
    await venues.getByPlaceholder('Search venues').fill('Nature');
    await venues.getByRole('article', { name: 'Nature', exact: true }).getByRole('button', { name: 'Set as target' }).click();
    const menu = page.getByRole('menu', { name: 'Set as target venue for' });
    const item = menu.getByRole('menuitem', { name: LONG });
    await item.waitFor();
    const rows = await menu.getByRole('menuitem').evaluateAll((items) =>
      items.map((row) => {
        const box = row.getBoundingClientRect();
        const label = row.querySelector('.status-menu-label').getBoundingClientRect();
        return { text: row.textContent, height: box.height, inside: label.top >= box.top - 0.5 && label.bottom <= box.bottom + 0.5 };
      }),
    );
    for (const row of rows) assert.ok(row.height <= 30.5 && row.inside, `${JSON.stringify(row)} spills out of its row`);
    assert.equal(await item.getAttribute('title'), LONG);
    await assertInsideWindow(menu, 'the Set as target menu');
    await page.keyboard.press('Escape');
  });

  it('raises no page errors', () => assert.deepEqual(errors, []));
});

describe('the Plan and Venues when the engine refuses changes', () => {
  let server;
  let browser;
  let harness;
  let page;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness({ env: { OSKEL_STANDIN_ROUTE_ERROR: 'PATCH /v1/manuscripts/*=503:database is locked' } });
    ({ page } = await openPage(browser, harness, server.url));
    await ready(page);
    await engineRequest(harness, 'POST', '/v1/manuscripts', { title: 'Locked paper' });
    await page.reload();
    await ready(page);
    await page.keyboard.press('Control+1');
    await planRow(page, 'Locked paper').waitFor();
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('a status or deadline change that fails is reported and the engine’s state comes back', async () => {
    await planRow(page, 'Locked paper').getByRole('button', { name: 'Status: Drafting' }).click();
    await page.getByRole('menuitem', { name: 'Submitted' }).click();
    await page.locator('.kit-toast-error', { hasText: "Couldn't change the status — database is locked" }).waitFor();
    await planRow(page, 'Locked paper').getByRole('button', { name: 'Status: Drafting' }).waitFor();
    await planRow(page, 'Locked paper').getByTitle('Set a deadline').click();
    await pickDate(page, await dayKey(page, 5));
    await page.locator('.kit-toast-error', { hasText: "Couldn't set the deadline — database is locked" }).waitFor();
    await planRow(page, 'Locked paper').getByTitle('Set a deadline').waitFor();
  });

  it('Set as target says it failed instead of claiming success', async () => {
    await page.keyboard.press('Control+3');
    const venues = page.locator('.section-venues');
    await venues.getByPlaceholder('Search venues').fill('Nature');
    await venues.getByRole('article', { name: 'Nature', exact: true }).getByRole('button', { name: 'Set as target' }).click();
    await page.getByRole('menu', { name: 'Set as target venue for' }).getByRole('menuitem', { name: 'Locked paper' }).click();
    const toast = page.locator('.planning-toast');
    await toast.filter({ hasText: "Couldn't set the target venue — database is locked" }).waitFor();
    assert.equal(await toast.filter({ hasText: 'Set as target for' }).count(), 0);
    assert.equal((await manuscriptNamed(harness, 'Locked paper')).venue_name, null);
  });
});
