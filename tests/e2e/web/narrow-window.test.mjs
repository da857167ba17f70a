// A 1024-pixel-wide window, as a laptop shows it unmaximised, with the side panels open: every
// column header of the Plan and the Library reads in full over its own column, the tables scroll
// sideways when the columns cannot fit, and opening the compile log leaves the editor room to work.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { engineRequest, launchBrowser, openPage, PAGE_DIR, screenshot, serveStatic, startHarness } from './harness.mjs';

const WIDTH = 1024;
const HEIGHT = 768;
// What the sections keep free for their centre beside the side panels.
const RESERVE = 280;
const LONG_VENUE = 'Proceedings of the International Conference on Machine Learning and Applications';

const ready = (page) => page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100)))));

/**
 * The header row's cells against each other and against the first body row, measured in the
 * page: each label's drawn extent (its text, clipped where the cell clips), and whether the whole
 * label shows. `label` picks the element holding a cell's text (the cell itself when absent).
 */
function measureHeaders(page, { head, row, label }) {
  return page.evaluate(
    ([headSel, rowSel, labelSel]) => {
      const extent = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getBoundingClientRect();
        let { left, right } = text;
        // Clipped by the element or any ancestor up to the header row.
        for (let at = el; at && !at.matches(headSel); at = at.parentElement) {
          if (getComputedStyle(at).overflowX === 'visible') continue;
          const box = at.getBoundingClientRect();
          left = Math.max(left, box.left);
          right = Math.min(right, box.right);
        }
        return { left, right };
      };
      const textWidth = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return range.getBoundingClientRect().width;
      };
      const headRow = document.querySelector(headSel);
      const cells = [...headRow.children].filter((el) => el.textContent.trim() !== '');
      const bodyCells = [...document.querySelector(rowSel).children];
      const allHead = [...headRow.children];
      return cells.map((cell) => {
        const box = cell.getBoundingClientRect();
        const text = labelSel ? cell.querySelector(labelSel) ?? cell : cell;
        const under = bodyCells[allHead.indexOf(cell)]?.getBoundingClientRect();
        return {
          label: cell.textContent.trim(),
          box: { left: box.left, right: box.right },
          drawn: extent(text),
          // Nothing cut by the cell itself or by what holds it.
          whole: text.scrollWidth <= text.clientWidth + 0.5 && extent(text).right - extent(text).left >= textWidth(text) - 0.5,
          column: under ? { left: under.left, right: under.right } : null,
        };
      });
    },
    [head, row, label ?? null],
  );
}

/** Every header shows its whole label, none draws over its neighbour, each stands over its column. */
function assertHeadersReadable(cells, what) {
  const report = JSON.stringify(cells.map((c) => ({ label: c.label, box: [Math.round(c.box.left), Math.round(c.box.right)], drawn: [Math.round(c.drawn.left), Math.round(c.drawn.right)], whole: c.whole })));
  for (const cell of cells) assert.ok(cell.whole, `${what}: “${cell.label}” is cut: ${report}`);
  for (let i = 1; i < cells.length; i++) {
    assert.ok(cells[i - 1].drawn.right <= cells[i].drawn.left + 0.5, `${what}: “${cells[i - 1].label}” runs into “${cells[i].label}”: ${report}`);
  }
  for (const cell of cells) {
    if (!cell.column) continue;
    assert.ok(Math.abs(cell.box.left - cell.column.left) <= 1 && Math.abs(cell.box.right - cell.column.right) <= 1, `${what}: “${cell.label}” is not over its column ${JSON.stringify(cell.column)}: ${report}`);
  }
}

/** The table scrolled to its far right edge shows its last header inside its own box. */
async function assertReachesLastHeader(page, tableSel, lastSel) {
  const seen = await page.evaluate(
    ([t, l]) => {
      const table = document.querySelector(t);
      table.scrollLeft = table.scrollWidth;
      const box = table.getBoundingClientRect();
      const last = document.querySelector(l).getBoundingClientRect();
      const inside = last.left >= box.left - 0.5 && last.right <= box.right + 0.5;
      table.scrollLeft = 0;
      return { inside, table: [box.left, box.right], last: [last.left, last.right] };
    },
    [tableSel, lastSel],
  );
  assert.ok(seen.inside, `the last header is out of reach: ${JSON.stringify(seen)}`);
}

describe('a 1024-pixel-wide window with the side panels open', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  let folder;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness();
    folder = join(harness.base, 'home', 'papers', 'narrow');
    mkdirSync(folder, { recursive: true });
    // A log with an error and warnings, as a draft in progress has.
    writeFileSync(
      join(folder, 'main.tex'),
      String.raw`\documentclass{article}
\begin{document}
\section{Results}\label{sec:results}
See section~\ref{sec:missing} and table~\ref{tab:missing}.
The broken line: \undefinedmacro{x}
\end{document}
`,
    );
    ({ page, errors } = await openPage(browser, harness, server.url));
    await ready(page);
    for (const [title, days] of [['Sparse attention for long documents in practice', 12], ['Short', 40]]) {
      const deadline = await page.evaluate((d) => {
        const at = new Date();
        at.setDate(at.getDate() + d);
        return `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')}`;
      }, days);
      await engineRequest(harness, 'POST', '/v1/manuscripts', { title, venue_name: LONG_VENUE, deadline, deadline_source: 'manual' });
    }
    for (let i = 1; i <= 3; i++) {
      await engineRequest(harness, 'POST', '/v1/references', { paper_id: `narrow-${i}`, title: `Folding proteins with learned potentials, part ${i}`, authors: ['Ada Lovelace', 'Alan Turing'], year: 2020 + i, venue: 'Journal of Machine Learning Research' });
    }
    await page.setViewportSize({ width: WIDTH, height: HEIGHT });
    await page.reload();
    await ready(page);
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('the Plan’s headers read in full over their columns beside the agent panel, and the table scrolls to the last', async () => {
    await page.keyboard.press('Control+1');
    const plan = page.locator('.section-plan');
    await plan.locator('.plan-row:not(.plan-head)', { hasText: 'Short' }).waitFor();
    await page.getByRole('button', { name: 'Open Oskel AI' }).click();
    await plan.locator('[data-side-panel="right"]').waitFor();
    await settle(page);
    await screenshot(page, 'narrow-plan');
    assert.equal(await plan.locator('[data-side-panel]').count(), 2, 'both side panels are open');
    const cells = await measureHeaders(page, { head: '.section-plan .plan-head', row: '.section-plan .plan-row:not(.plan-head)' });
    assert.deepEqual(cells.map((c) => c.label), ['Manuscript', 'Venue', 'Deadline', 'Status']);
    assertHeadersReadable(cells, 'Plan');
    // The title column keeps room for a few words.
    const title = await plan.locator('.plan-row:not(.plan-head) .plan-title').first().boundingBox();
    assert.ok(title.width >= 120, `the title column is ${title.width} px wide`);
    // A venue too long for its column ends in an ellipsis, which only a block box around the text draws.
    const clipped = await plan
      .locator('.plan-row:not(.plan-head) .plan-venue-button')
      .first()
      .evaluate((button) =>
        [button, ...button.querySelectorAll('*')]
          .filter((el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()) && el.scrollWidth > el.clientWidth + 0.5)
          .map((el) => ({ display: getComputedStyle(el).display, textOverflow: getComputedStyle(el).textOverflow })),
      );
    assert.equal(clipped.length, 1, `the long venue is cut: ${JSON.stringify(clipped)}`);
    assert.ok(clipped[0].textOverflow === 'ellipsis' && !/flex|grid/.test(clipped[0].display), `the venue is cut without an ellipsis: ${JSON.stringify(clipped)}`);
    await assertReachesLastHeader(page, '.section-plan .plan-table', '.section-plan .plan-head > :last-child');
    // Only the table scrolls sideways; the heatmap and filters above it stay put.
    assert.equal(await plan.locator('.kit-section-body').evaluate((el) => el.scrollWidth <= el.clientWidth), true, 'the section centre does not scroll sideways');
    await page.getByRole('button', { name: 'Hide Oskel AI' }).click();
    await plan.locator('[data-side-panel="right"]').waitFor({ state: 'detached' });
  });

  it('the Library’s headers read in full over their columns beside the inspector, and the table scrolls to the last', async () => {
    await page.keyboard.press('Control+2');
    const library = page.locator('.section-references');
    const row = library.getByRole('option', { name: /part 1/ });
    await row.waitFor();
    // Selecting a paper opens the inspector on its details.
    await row.click();
    await library.locator('[data-side-panel="right"]').waitFor();
    await settle(page);
    await screenshot(page, 'narrow-library');
    assert.equal(await library.locator('[data-side-panel]').count(), 2, 'both side panels are open');
    const cells = await measureHeaders(page, { head: '.section-references .lib-head', row: '.section-references .lib-rows > .lib-row', label: '.lib-sort-label' });
    assert.deepEqual(cells.map((c) => c.label), ['Title', 'Authors', 'Year', 'Venue', 'Type']);
    assertHeadersReadable(cells, 'Library');
    await assertReachesLastHeader(page, '.section-references .lib-table', '.section-references .lib-head > :last-child');
    // The rows scroll with the header: the last column's cells stay under it.
    const aligned = await page.evaluate(() => {
      const table = document.querySelector('.section-references .lib-table');
      table.scrollLeft = table.scrollWidth;
      const head = document.querySelector('.section-references .lib-head > :last-child').getBoundingClientRect();
      const cell = document.querySelector('.section-references .lib-rows > .lib-row > :last-child').getBoundingClientRect();
      table.scrollLeft = 0;
      return Math.abs(head.left - cell.left) <= 1 && Math.abs(head.right - cell.right) <= 1;
    });
    assert.ok(aligned, 'the last column’s cells stay under its header when scrolled');
  });

  it('opening the compile log leaves the editor at least the centre’s reserved width', async () => {
    await harness.answerNextDialog([folder]);
    await harness.emit('menu:command', 'open-manuscript');
    const workspace = page.locator('.tab-body:not([hidden]) [data-testid="workspace"]');
    await workspace.locator('.cm-content').first().waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    const log = workspace.getByLabel('Compile log');
    await log.waitFor({ timeout: 120_000 });
    await settle(page);
    await screenshot(page, 'narrow-workspace-log');
    const widths = async () =>
      workspace.evaluate((root) => {
        const w = (sel) => root.querySelector(sel)?.getBoundingClientRect().width ?? 0;
        return { panes: w('.ws-panes'), editor: w('.ws-left-pane'), log: w('.ws-panes > [data-side-panel]') };
      });
    const open = await widths();
    assert.ok(open.editor >= RESERVE - 1, `the editor is ${open.editor} px beside a ${open.log} px log in ${open.panes} px`);
    assert.ok(open.log >= 380 - 1, `the log is ${open.log} px`);
    assert.ok(Math.abs(open.editor + open.log - open.panes) <= 1, `editor and log share the row: ${JSON.stringify(open)}`);
    // The editor still takes typing.
    await workspace.locator('.cm-content').first().click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('% typed beside the log');
    await workspace.locator('.cm-content', { hasText: '% typed beside the log' }).first().waitFor();
  });

  it('raises no page errors', () => assert.deepEqual(errors, []));
});
