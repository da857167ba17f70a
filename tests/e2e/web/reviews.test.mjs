// Reviews against the harness: a review created with a PDF lands in the PDF store and opens in the
// reader; notes typed and left within 600 ms are saved; due dates bucket the board; a list that
// cannot load says so; a PDF that cannot be stored is reported and detached.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { engineRequest, launchBrowser, openPage, PAGE_DIR, screenshot, serveStatic, startHarness } from './harness.mjs';
import { pdflatex } from './pdfs.mjs';
import { assertChoosingKeepsPlace, dayKey, pickDate, ready, seededPage, waitFor } from './planningPage.mjs';

const reviews = async (harness) => (await engineRequest(harness, 'GET', '/v1/reviews')).reviews;
const reviewNamed = async (harness, title) => (await reviews(harness)).find((r) => r.title === title);

async function openReviews(page) {
  await page.keyboard.press('Control+4');
  await page.locator('.section-reviews').waitFor();
}

async function createReview(page, harness, { title, venue = '', pdf = null }) {
  await page.locator('.section-reviews').getByRole('button', { name: 'New review' }).click();
  const dialog = page.getByRole('dialog', { name: 'New review' });
  await dialog.getByPlaceholder('Paper title or submission ID').fill(title);
  if (venue) await dialog.getByPlaceholder('ICML 2026').fill(venue);
  if (pdf) {
    await harness.answerNextDialog([pdf]);
    await dialog.getByRole('button', { name: 'Choose PDF' }).click();
    await dialog.getByText(pdf.split('/').pop()).waitFor();
  }
  await dialog.getByRole('button', { name: 'Create' }).click();
  await dialog.waitFor({ state: 'detached' });
}

describe('reviews against the harness', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  let pdf;
  const section = () => page.locator('.section-reviews');
  before(async () => {
    pdf = pdflatex('\\documentclass{article}\\begin{document}Submission 4711: graph sparsifiers under noise.\\end{document}', { name: 'submission-4711' });
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness();
    ({ page, errors } = await openPage(browser, harness, server.url));
    await ready(page);
    await openReviews(page);
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('a review created with a PDF stores the file, indexes it and opens it in the reader', async () => {
    await section().getByText('No reviews yet').waitFor();
    await createReview(page, harness, { title: 'Submission 4711', venue: 'ICML 2026', pdf });
    const card = section().getByRole('region', { name: 'Manuscript PDF' });
    const open = card.getByRole('button', { name: 'Open' });
    await open.waitFor({ timeout: 30_000 });
    const review = await reviewNamed(harness, 'Submission 4711');
    assert.deepEqual([review.venue_name, review.status], ['ICML 2026', 'todo']);
    const [paper] = (await engineRequest(harness, 'GET', `/v1/reviews/${review.review_id}/papers`)).papers;
    const folder = join(harness.dataDir, 'com.oskel.desktop', 'library', 'pdfs', paper.paper_id);
    await waitFor(() => existsSync(folder) && readdirSync(folder).some((f) => f.endsWith('.pdf')), 'the stored PDF');
    await waitFor(async () => (await engineRequest(harness, 'GET', `/v1/references/${paper.paper_id}`)).files.length > 0, 'the indexed file');
    await screenshot(page, 'reviews-detail');
    await open.click();
    await page.waitForFunction(() => document.querySelector('.tab-body:not([hidden])')?.getAttribute('data-tab-id')?.startsWith('reference:'));
    assert.match(await page.locator('.tab-body:not([hidden])').getAttribute('data-tab-id'), new RegExp(`pdfs/${paper.paper_id}/`));
    await page.keyboard.press('Control+4');
  });

  it('notes typed and left within 600 ms are saved, and saves never overtake each other', async () => {
    await createReview(page, harness, { title: 'Submission 88' });
    const notes = section().getByLabel('Review notes');
    await notes.click();
    await page.keyboard.type('Strong baseline; weak ablations.', { delay: 5 });
    // Straight to the other review: the editor goes away and saves what it holds.
    await section().locator('.kit-row', { hasText: 'Submission 4711' }).click();
    await waitFor(async () => (await reviewNamed(harness, 'Submission 88')).notes === 'Strong baseline; weak ablations.', 'the notes of the review left');
    await section().locator('.kit-row', { hasText: 'Submission 88' }).click();
    assert.equal(await notes.inputValue(), 'Strong baseline; weak ablations.');
    // Bursts of typing end with the last text stored.
    for (const word of [' Accept', ' with', ' minor', ' revisions.']) {
      await notes.press('End');
      await page.keyboard.type(word);
      await page.waitForTimeout(700);
    }
    await waitFor(async () => (await reviewNamed(harness, 'Submission 88')).notes === 'Strong baseline; weak ablations. Accept with minor revisions.', 'the last text');
    // Typed less than 600 ms before the page goes: the host's question stores it first.
    await notes.press('End');
    await page.keyboard.type(' Thanks.');
    const report = await page.evaluate(() => window.__OSKEL_UNSAVED__.prepare());
    assert.deepEqual(report, { unsaved: [] });
    assert.equal((await reviewNamed(harness, 'Submission 88')).notes, 'Strong baseline; weak ablations. Accept with minor revisions. Thanks.');
  });

  it('due dates put reviews in their buckets, and the table lists them', async () => {
    await section().getByRole('button', { name: 'Back' }).click();
    const rowOf = (title) => section().locator('.review-board-row', { hasText: title });
    await rowOf('Submission 4711').getByTitle('Set due date').click();
    await pickDate(page, await dayKey(page, 0));
    await rowOf('Submission 88').getByTitle('Set due date').click();
    await pickDate(page, await dayKey(page, 8));
    await section().getByRole('region', { name: 'Now' }).getByText('Submission 4711').waitFor();
    await section().getByRole('region', { name: 'Later' }).getByText('Submission 88').waitFor();
    assert.match(await section().getByRole('heading', { name: /^Now/ }).innerText(), /Now \[1\]/);
    assert.equal((await reviewNamed(harness, 'Submission 88')).due_date, await dayKey(page, 8));
    await screenshot(page, 'reviews-board');
    await section().getByRole('button', { name: 'list' }).click();
    assert.deepEqual(await section().locator('.review-table-head [role="columnheader"]').allTextContents(), ['Submission', 'Venue', 'Status', 'Due']);
    assert.equal(await section().locator('.review-table-row:not(.review-table-head)').count(), 2);
  });

  it('takes a due date typed into the new review dialog, and refuses one that is not a date', async () => {
    await section().getByRole('button', { name: 'New review' }).click();
    const dialog = page.getByRole('dialog', { name: 'New review' });
    await dialog.getByPlaceholder('Paper title or submission ID').fill('Submission 5');
    const due = dialog.getByLabel('Due date');
    await due.click();
    await page.keyboard.type('2031-02-30');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Not a date: type it as YYYY-MM-DD' }).waitFor();
    await due.click({ clickCount: 3 });
    await page.keyboard.type('2031-02-14');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await reviewNamed(harness, 'Submission 5')).due_date, '2031-02-14');
  });

  it('raises no page errors', () => assert.deepEqual(errors, []));
});

describe('a long list of reviews', () => {
  const LATER = 150;
  const UNDATED = 150;
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  const section = () => page.locator('.section-reviews');
  const row = (kind, title) => section().locator(kind).filter({ has: page.getByText(title, { exact: true }) });
  // Titles in the engine's order, which the board keeps within a bucket of equal due dates.
  let later;
  let undated;
  let all;
  const mounted = () => section().locator('.review-board-row, .review-table-row:not(.review-table-head)').count();
  const scrollCentre = (to) =>
    page.evaluate((where) => {
      const centre = document.querySelector('.section-reviews .kit-section-body');
      centre.scrollTop = where === 'end' ? centre.scrollHeight : where;
    }, to);
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness();
    const due = new Date();
    due.setDate(due.getDate() + 30);
    const day = `${due.getFullYear()}-${String(due.getMonth() + 1).padStart(2, '0')}-${String(due.getDate()).padStart(2, '0')}`;
    for (let i = 0; i < LATER + UNDATED; i++) await engineRequest(harness, 'POST', '/v1/reviews', { title: `Review ${i}`, due_date: i < LATER ? day : null });
    const listed = await reviews(harness);
    all = listed.map((r) => r.title);
    later = listed.filter((r) => r.due_date).map((r) => r.title);
    undated = listed.filter((r) => !r.due_date).map((r) => r.title);
    ({ page, errors } = await openPage(browser, harness, server.url));
    await ready(page);
    await openReviews(page);
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('the board holds only the rows near the view, each bucket in place, down to the last review', async () => {
    await section().getByRole('heading', { name: `Later [${LATER}]` }).waitFor();
    await section().getByRole('heading', { name: `No date [${UNDATED}]` }).waitFor();
    await row('.review-board-row', later[0]).waitFor();
    assert.ok((await mounted()) < 60, `${await mounted()} rows in the page for ${LATER + UNDATED} reviews`);
    assert.equal(await section().getByRole('table', { name: 'No date' }).getAttribute('aria-rowcount'), String(UNDATED));

    // The second bucket's first row sits right under its heading, not over it or a page away.
    await scrollCentre('end');
    const last = row('.review-board-row', undated.at(-1));
    await last.waitFor();
    await scrollCentre(0);
    await page.evaluate(() => document.querySelector('.section-reviews [aria-label="No date"]').scrollIntoView());
    const heading = await section().getByRole('heading', { name: `No date [${UNDATED}]` }).boundingBox();
    await row('.review-board-row', undated[0]).waitFor();
    const first = await row('.review-board-row', undated[0]).boundingBox();
    assert.ok(first.y >= heading.y + heading.height && first.y - (heading.y + heading.height) < 20, `heading ends at ${heading.y + heading.height}, first row at ${first.y}`);

    await scrollCentre('end');
    await last.waitFor();
    assert.ok((await mounted()) < 60);
    await last.getByText(undated.at(-1), { exact: true }).click();
    await section().getByRole('heading', { name: undated.at(-1), exact: true }).waitFor();
    await section().getByRole('button', { name: 'Back' }).click();
  });

  it("the table too, and every review's papers are read once", async () => {
    await section().getByRole('button', { name: 'list' }).click();
    await row('.review-table-row', all[0]).waitFor();
    assert.ok((await mounted()) < 60, `${await mounted()} table rows in the page`);
    assert.equal(await section().getByRole('table', { name: 'Reviews' }).getAttribute('aria-rowcount'), String(LATER + UNDATED + 1));
    await scrollCentre('end');
    await row('.review-table-row', all.at(-1)).waitFor();
    await section().getByRole('button', { name: 'timeline' }).click();

    const asked = () => harness.engineRequests().filter((r) => r.method === 'GET' && /^\/v1\/reviews\/[^/]+\/papers$/.test(r.path)).map((r) => r.path);
    await waitFor(() => asked().length >= LATER + UNDATED, "every review's papers");
    const ids = (await reviews(harness)).map((r) => `/v1/reviews/${r.review_id}/papers`);
    assert.deepEqual([...asked()].sort(), [...ids].sort());
    // Each distinct address needs its own preflight; the browser must keep its few connections
    // for them rather than open one per preflight.
    const papersTraffic = harness.engineRequests().filter((r) => /^\/v1\/reviews\/[^/]+\/papers$/.test(r.path));
    assert.ok(papersTraffic.some((r) => r.method === 'OPTIONS'), 'the papers reads were preflighted');
    const connections = new Set(papersTraffic.map((r) => r.connection));
    assert.ok(connections.size <= 12, `${papersTraffic.length} papers requests over ${connections.size} connections`);
  });

  it('the side list holds only the rows near its view, reaches the last review, and follows the selection', async () => {
    const side = () => section().locator('.kit-side-panel-left');
    const sideRow = (title) => side().locator('.kit-row').filter({ has: page.getByText(title, { exact: true }) });
    const sideMounted = () => side().locator('.kit-row').count();
    const scrollSide = (to) =>
      page.evaluate((where) => {
        const body = document.querySelector('.section-reviews .kit-side-panel-left .kit-panel-body');
        body.scrollTop = where === 'end' ? body.scrollHeight : where;
      }, to);
    const inSideView = async (title) => {
      const body = await side().locator('.kit-panel-body').boundingBox();
      const box = await sideRow(title).boundingBox();
      return box !== null && box.y >= body.y - 1 && box.y + box.height <= body.y + body.height + 1;
    };
    const focusedTitle = () => page.evaluate(() => (document.activeElement?.closest('.kit-side-panel-left') ? document.activeElement.querySelector('.kit-row-label')?.textContent : null));

    await scrollSide(0);
    await sideRow(all[0]).waitFor();
    assert.ok((await sideMounted()) < 60, `${await sideMounted()} side rows in the page for ${all.length} reviews`);

    // Scrolled to its end, the last review is there and clicking it selects it.
    await scrollSide('end');
    await sideRow(all.at(-1)).waitFor();
    assert.ok((await sideMounted()) < 60);
    await sideRow(all.at(-1)).click();
    await section().getByRole('heading', { name: all.at(-1), exact: true }).waitFor();
    assert.equal(await sideRow(all.at(-1)).getAttribute('aria-pressed'), 'true');
    await section().getByRole('button', { name: 'Back' }).click();

    // Selected on the board while the side list shows its top: the side list brings the row into view.
    await scrollSide(0);
    await sideRow(all[0]).waitFor();
    const target = undated.at(-1);
    assert.ok(all.indexOf(target) > 60, `${target} is row ${all.indexOf(target)} of the side list`);
    await scrollCentre('end');
    await row('.review-board-row', target).getByText(target, { exact: true }).click();
    await section().getByRole('heading', { name: target, exact: true }).waitFor();
    await waitFor(() => inSideView(target), 'the selected row in the side list’s view');
    assert.equal(await sideRow(target).getAttribute('aria-pressed'), 'true');
    await section().getByRole('button', { name: 'Back' }).click();

    // The keyboard walks past the rows first in the page, and a focused row scrolled away keeps the focus.
    await scrollSide(0);
    await sideRow(all[0]).waitFor();
    await sideRow(all[0]).evaluate((el) => el.focus());
    for (let i = 0; i < 45; i++) await page.keyboard.press('Tab');
    assert.equal(await focusedTitle(), all[45]);
    await scrollSide('end');
    await sideRow(all.at(-1)).waitFor();
    assert.equal(await focusedTitle(), all[45]);
    await page.keyboard.press('Enter');
    await section().getByRole('heading', { name: all[45], exact: true }).waitFor();
    await waitFor(() => inSideView(all[45]), 'the row chosen by keyboard in view');
    await section().getByRole('button', { name: 'Back' }).click();

    // Collapsed while scrolled to its end and opened again: a new panel, from its top.
    await scrollSide('end');
    await sideRow(all.at(-1)).waitFor();
    await side().getByRole('button', { name: 'Collapse' }).click();
    await section().locator('.kit-expand-strip-left').getByRole('button', { name: 'Expand' }).click();
    await sideRow(all[0]).waitFor();
    assert.ok((await sideMounted()) < 60);
  });

  it('the board and the side list are where they were left after a visit to the Plan', async () => {
    if (await section().getByRole('button', { name: 'Back' }).count()) await section().getByRole('button', { name: 'Back' }).click();
    await section().getByRole('heading', { name: `Later [${LATER}]` }).waitFor();
    const offsets = () =>
      page.evaluate(() => ['.kit-section-body', '.kit-side-panel-left .kit-panel-body'].map((s) => document.querySelector(`.section-reviews ${s}`).scrollTop));
    await page.evaluate(() => {
      document.querySelector('.section-reviews .kit-section-body').scrollTop = 2000;
      document.querySelector('.section-reviews .kit-side-panel-left .kit-panel-body').scrollTop = 1500;
    });
    await new Promise((r) => setTimeout(r, 500));
    const left = await offsets();
    const titlesAtTop = () => page.evaluate(() => ['.kit-section-body', '.kit-side-panel-left .kit-panel-body'].map((s) => {
      const box = document.querySelector(`.section-reviews ${s}`).getBoundingClientRect();
      return document.elementFromPoint(box.left + 60, box.top + 40)?.closest('[role="row"], .kit-row')?.textContent ?? null;
    }));
    const seen = await titlesAtTop();
    for (const section of ['Control+1', 'Control+2', 'Control+3']) {
      await page.keyboard.press(section);
      await page.waitForFunction(() => document.querySelector('.section-reviews')?.offsetParent === null);
      await page.keyboard.press('Control+4');
      await page.waitForFunction(() => document.querySelector('.section-reviews')?.offsetParent !== null);
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(await offsets(), left, `back from ${section}`);
      assert.deepEqual(await titlesAtTop(), seen, `back from ${section}`);
    }
  });

  it('selecting a row in view at the side list’s end, by click or by Enter, leaves the list where it is', async () => {
    const side = section().locator('.kit-side-panel-left');
    const sideRow = (title) => side.locator('.kit-row').filter({ has: page.getByText(title, { exact: true }) });
    await assertChoosingKeepsPlace(page, side.locator('.kit-panel-body'), all.slice(-3).map(sideRow), 'aria-pressed');
    await section().getByRole('button', { name: 'Back' }).click();
  });

  it('raises no page errors', () => assert.deepEqual(errors, []));
});

describe('reviews long overdue, at the window’s right edge', () => {
  const at = seededPage(async (harness, page) => {
    for (const [title, days] of [['Long overdue', -120], ['Due soon', 3]]) {
      await engineRequest(harness, 'POST', '/v1/reviews', { title, venue_name: 'Journal of Machine Learning Research', due_date: await dayKey(page, days) });
    }
  });
  let harness;
  let page;
  let errors;
  const section = () => page.locator('.section-reviews');
  before(async () => {
    ({ harness, page, errors } = at);
    await openReviews(page);
  });

  // Each badge on one line, as high as the short one's, and inside its row's due cell.
  const assertBadgesWhole = async (rows, view) => {
    await rows.first().waitFor();
    const badges = await rows.evaluateAll((list) =>
      list.map((row) => {
        const badge = row.querySelector('.review-row-due .kit-pill').getBoundingClientRect();
        const cell = row.querySelector('.review-row-due').getBoundingClientRect();
        const venue = row.querySelector('.review-row-venue').getBoundingClientRect();
        return { text: row.querySelector('.kit-pill').textContent, height: badge.height, clear: badge.left >= venue.right && badge.right <= cell.right + 0.5 };
      }),
    );
    const [overdue, soon] = ['Overdue · 120d', 'D-3'].map((text) => badges.find((b) => b.text === text));
    assert.ok(overdue && soon, `${view}: ${JSON.stringify(badges)}`);
    assert.ok(overdue.height <= soon.height + 0.5, `${view}: the overdue badge wraps (${overdue.height} px against ${soon.height} px)`);
    for (const badge of badges) assert.ok(badge.clear, `${view}: ${JSON.stringify(badge)} runs over the venue or out of its cell`);
  };

  it('an overdue badge keeps to one line on the board and in the table', async () => {
    await assertBadgesWhole(section().locator('.review-board-row'), 'board');
    await section().getByRole('button', { name: 'list' }).click();
    await assertBadgesWhole(section().locator('.review-table-row:not(.review-table-head)'), 'table');
    await screenshot(page, 'reviews-overdue-table');
  });

  it('the date picker of the table’s last column opens inside the window', async () => {
    await section().getByRole('button', { name: 'list' }).click();
    await section().locator('.review-table-row', { hasText: 'Due soon' }).getByTitle('Change due date').click();
    const picker = page.getByRole('dialog', { name: 'Choose a date' });
    await picker.waitFor();
    const [box, width] = [await picker.boundingBox(), await page.evaluate(() => innerWidth)];
    assert.ok(box.x >= 0 && box.x + box.width <= width, `the picker spans ${box.x}–${box.x + box.width} in a window ${width} px wide`);
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
  });

  it('raises no page errors', () => assert.deepEqual(errors, []));
});

describe('reviews when things fail', () => {
  let server;
  let browser;
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
  });

  it('a list that cannot load says so instead of "No reviews yet"', async () => {
    const harness = await startHarness({ env: { OSKEL_STANDIN_ROUTE_ERROR: 'GET /v1/reviews=500:reviews table is corrupt' } });
    try {
      const { page } = await openPage(browser, harness, server.url);
      await ready(page);
      await openReviews(page);
      await page.locator('.section-reviews').getByRole('alert').filter({ hasText: 'Couldn’t load your reviews: reviews table is corrupt' }).waitFor();
      assert.equal(await page.locator('.section-reviews').getByText('No reviews yet').count(), 0);
      await page.close();
    } finally {
      await harness.stop();
    }
  });

  it('a refused create is reported as such, and the empty list stays "No reviews yet"', async () => {
    const harness = await startHarness({ env: { OSKEL_STANDIN_ROUTE_ERROR: 'POST /v1/reviews=500:disk full' } });
    try {
      const { page } = await openPage(browser, harness, server.url);
      await ready(page);
      await openReviews(page);
      const section = page.locator('.section-reviews');
      await section.getByText('No reviews yet').waitFor();
      await section.getByRole('button', { name: 'New review' }).click();
      const dialog = page.getByRole('dialog', { name: 'New review' });
      await dialog.getByPlaceholder('Paper title or submission ID').fill('Submission 12');
      await dialog.getByRole('button', { name: 'Create' }).click();
      await page.getByText("Couldn't create the review — disk full").waitFor();
      await dialog.getByRole('button', { name: 'Cancel' }).first().click();
      await dialog.waitFor({ state: 'detached' });
      await section.getByText('No reviews yet').waitFor();
      assert.equal(await section.getByText('Couldn’t load your reviews').count(), 0);
      await page.close();
    } finally {
      await harness.stop();
    }
  });

  it('a PDF the store refuses is reported and detached, not left "being indexed"', async () => {
    const harness = await startHarness();
    try {
      const pdf = pdflatex('\\documentclass{article}\\begin{document}Refused copy.\\end{document}', { name: 'refused' });
      const { page } = await openPage(browser, harness, server.url, { dropCommands: ['library_store_pdf'] });
      await ready(page);
      await openReviews(page);
      await createReview(page, harness, { title: 'Submission 9', pdf });
      const card = page.locator('.section-reviews').getByRole('region', { name: 'Manuscript PDF' });
      await card.getByRole('alert').filter({ hasText: 'library_store_pdf' }).waitFor({ timeout: 30_000 });
      await card.getByText('No manuscript PDF attached.').waitFor();
      const review = await reviewNamed(harness, 'Submission 9');
      assert.deepEqual((await engineRequest(harness, 'GET', `/v1/reviews/${review.review_id}/papers`)).papers, []);
      await page.close();
    } finally {
      await harness.stop();
    }
  });
});
