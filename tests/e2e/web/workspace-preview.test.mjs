// The compiled PDF beside the source at a common window size: the page fits the preview pane
// rather than running off its right edge, follows the pane when it is resized, and a zoom the
// user chose stays as chosen. Real latexmk through the harness.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { dragPanel, screenshot } from './harness.mjs';
import { openWorkspace, waitFor } from './workspacePage.mjs';

const MAIN = String.raw`\documentclass{article}
\begin{document}
\section{Method}
A first page of text.
\newpage
\section{Results}
A second page, so the pane scrolls.
\end{document}
`;

/** The first page's box against the preview's scroll area, in CSS pixels. */
const geometry = (page) =>
  page.evaluate(() => {
    const scroll = document.querySelector('[data-testid="compiled-pdf"] .pdfv-scroll');
    const box = scroll.querySelector('.pdfv-page');
    const s = scroll.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    return {
      clientWidth: scroll.clientWidth,
      scrollWidth: scroll.scrollWidth,
      left: b.left - s.left,
      right: b.right - s.left,
      width: b.width,
      // The page's width at scale 1.
      base: Number(box.getAttribute('data-page-width')),
    };
  });

/** Whether the page is whole inside the pane's width, with no sideways scrolling. */
const fits = (g) => g.scrollWidth <= g.clientWidth && g.left >= 0 && g.right <= g.clientWidth;

/** Waits until `ok` holds for the geometry; a timeout reports the last one seen. */
async function geometryWhere(page, ok, what, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const g = await geometry(page);
    if (ok(g)) return g;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last seen ${JSON.stringify(g)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** The width a page fitted to the pane has: the pane less its margins, never above actual size. */
const fittedWidth = (g) => Math.min(g.base, g.clientWidth - 32);

describe('the compiled PDF beside the source at 1280×800', () => {
  let ws;
  let page;
  const pane = () => page.locator('[data-side-panel="right"]:has([data-testid="compiled-pdf"])');
  const fitted = (what) => geometryWhere(page, (g) => fits(g) && Math.abs(g.width - fittedWidth(g)) <= 1, what);
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN } });
    page = ws.page;
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    await page.locator('[data-testid="compiled-pdf"][data-pages="2"]').waitFor({ timeout: 120_000 });
    await page.getByRole('button', { name: 'Writing + Reading' }).click();
    await page.locator('[data-testid="compiled-pdf"] .pdfv-page').first().waitFor();
  });
  after(async () => ws?.close());

  it('shows the whole width of the page in the pane', async () => {
    const g = await fitted('the page fitted to the pane');
    // The layout's own pane is narrower than the page at actual size: the case being guarded.
    assert.ok(g.clientWidth - 32 < g.base, `the pane (${g.clientWidth}) is wider than the page (${g.base})`);
    await screenshot(page, 'workspace-preview-split-1280');
    assert.deepEqual(ws.errors.map(String), []);
  });

  it('refits when the pane is narrowed or widened, never beyond actual size', async () => {
    const narrow = await dragPanel(page, pane(), 140);
    assert.ok(narrow < 560, `the pane was narrowed (${narrow})`);
    const small = await fitted('the page refitted to the narrower pane');
    const wide = await dragPanel(page, pane(), -600);
    assert.ok(wide > narrow, `the pane was widened (${wide})`);
    const large = await fitted('the page refitted to the wider pane');
    assert.ok(large.width > small.width, `the page grew with the pane: ${small.width} → ${large.width}`);
    // Back to the layout's own width: fitted again.
    await dragPanel(page, pane(), wide - 560);
    await fitted('the page refitted to the pane at its first width');
  });

  it('keeps the zoom the user chose through a resize and a recompile, until Fit', async () => {
    const before = await fitted('the page fitted before zooming');
    await page.locator('[data-testid="compiled-pdf"]').getByRole('button', { name: 'Zoom in' }).click();
    const zoomed = await geometryWhere(page, (g) => Math.abs(g.width - before.width * 1.2) <= 1, 'the page zoomed in');
    assert.ok(zoomed.scrollWidth > zoomed.clientWidth, 'the zoomed page is wider than the pane, as asked');
    await dragPanel(page, pane(), 100);
    // The new document's pages are new boxes: the old ones are marked to tell them apart.
    await page.evaluate(() => document.querySelectorAll('[data-testid="compiled-pdf"] .pdfv-page').forEach((p) => p.setAttribute('data-old', '')));
    // Changed by another program: the clean buffer follows the disk on the next focus.
    ws.write('main.tex', MAIN.replace('A first page', 'A changed first page'));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => (await page.locator('.ws-manuscript').innerText()).includes('A changed first page'), 'the changed text');
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    await page.locator('[data-testid="compiled-pdf"] .pdfv-page:not([data-old])').first().waitFor({ timeout: 120_000 });
    assert.equal(await ws.calls('latex_compile'), 2);
    const kept = await geometry(page);
    assert.ok(Math.abs(kept.width - zoomed.width) <= 1, `the chosen zoom was kept: ${zoomed.width} → ${kept.width}`);
    await page.locator('[data-testid="compiled-pdf"]').getByRole('button', { name: 'Fit' }).click();
    await fitted('the page fitted by Fit');
    assert.deepEqual(ws.errors.map(String), []);
  });
});
