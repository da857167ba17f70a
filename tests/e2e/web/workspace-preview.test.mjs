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
    // Changed by another program: the clean buffer follows the disk on the next focus.
    ws.write('main.tex', MAIN.replace('A first page', 'A changed first page'));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => (await page.locator('.ws-manuscript').innerText()).includes('A changed first page'), 'the changed text');
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    await waitFor(async () => (await page.locator('[data-testid="compiled-pdf"] .pdfv-page').first().innerText()).includes('changed'), 'the recompiled page', 120_000);
    assert.equal(await ws.calls('latex_compile'), 2);
    const kept = await geometry(page);
    assert.ok(Math.abs(kept.width - zoomed.width) <= 1, `the chosen zoom was kept: ${zoomed.width} → ${kept.width}`);
    await page.locator('[data-testid="compiled-pdf"]').getByRole('button', { name: 'Fit' }).click();
    await fitted('the page fitted by Fit');
    assert.deepEqual(ws.errors.map(String), []);
  });
});

// A new document in the pane is drawn at the scale it keeps: fitted on the first compile, the
// scale the pane had on a recompile. A drawing at actual size first is wasted work and a visible jump.
describe('the compiled PDF drawn at the scale it keeps', () => {
  let ws;
  let page;
  // The page's warnings and errors, for a failure's message.
  const consoleLines = [];
  const preview = () => page.locator('[data-testid="compiled-pdf"]');

  /** Starts recording every page drawing: an off-screen, page-sized canvas first given a context. */
  const watchDrawings = () =>
    page.evaluate(() => {
      window.__drawings = [];
      if (window.__drawingsWatched) return;
      window.__drawingsWatched = true;
      const getContext = HTMLCanvasElement.prototype.getContext;
      const seen = new WeakSet();
      HTMLCanvasElement.prototype.getContext = function (...args) {
        if (this.width > 100 && !this.isConnected && !seen.has(this)) {
          seen.add(this);
          window.__drawings.push({ width: this.width, height: this.height });
        }
        return getContext.apply(this, args);
      };
    });

  /**
   * Once the document holding `mark` has its pages drawn: the widths (in canvas pixels) of the
   * drawings made since `watchDrawings`, the width the pages show, and the scale that is.
   */
  async function drawings(pages, mark = '') {
    try {
      await waitFor(
        () =>
          page.evaluate(
            ([n, text]) => {
              const pane = document.querySelector('[data-testid="compiled-pdf"]');
              const canvases = [...(pane?.querySelectorAll('.pdfv-page canvas') ?? [])];
              return canvases.length === n && canvases.every((c) => c.width > 0) && pane.innerText.includes(text);
            },
            [pages, mark],
          ),
        `${pages} pages drawn${mark && ` of the document with "${mark}"`}`,
        120_000,
      );
    } catch (error) {
      // What the preview held when it gave up: which of its parts never came.
      const state = await page.evaluate(() => {
        const pane = document.querySelector('[data-testid="compiled-pdf"]');
        const scroll = pane?.querySelector('.pdfv-scroll');
        return {
          pane: !!pane,
          pages: pane?.getAttribute('data-pages'),
          text: pane?.innerText.slice(0, 200),
          boxes: [...(pane?.querySelectorAll('.pdfv-page') ?? [])].map((b) => `${b.getAttribute('data-page-number')}: ${[...b.querySelectorAll('canvas')].map((c) => c.width).join(',') || 'no canvas'}`),
          scroll: scroll && [scroll.scrollTop, scroll.clientHeight, scroll.scrollHeight],
          drawings: window.__drawings,
        };
      });
      throw new Error(`${error.message}; the preview: ${JSON.stringify(state)}; errors: ${ws.errors.map(String).join(' | ')}; console: ${consoleLines.join(' | ')}`);
    }
    return page.evaluate(() => {
      const boxes = [...document.querySelectorAll('[data-testid="compiled-pdf"] .pdfv-page')];
      const box = boxes[0];
      const shown = box.querySelector('canvas').width;
      const ratio = Math.min(window.devicePixelRatio || 1, 2);
      const actual = Math.floor(Number(box.getAttribute('data-page-width')) * ratio);
      return { shown, actual, scale: shown / actual, all: boxes.map((b) => b.querySelector('canvas').width), drawn: window.__drawings.map((d) => d.width) };
    });
  }

  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN } });
    page = ws.page;
    page.on('console', (m) => ['error', 'warning'].includes(m.type()) && consoleLines.push(`${m.type()}: ${m.text()}`));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
  });
  after(async () => ws?.close());

  it('draws the first compiled document fitted to the pane, never at actual size first', async () => {
    await watchDrawings();
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    const { shown, actual, scale, drawn } = await drawings(2, 'Method');
    // The pane beside the source is narrower than the page: fitted is below actual size.
    assert.ok(scale < 0.95, `the page was fitted below actual size (${shown} of ${actual} pixels)`);
    assert.deepEqual(drawn, [shown, shown], `each page drawn once, at the fitted width ${shown} (${actual} is actual size): drawn ${drawn}`);
    assert.deepEqual(ws.errors.map(String), []);
  });

  /** Writes `text` as another program would; the clean buffer follows the disk on the next focus. */
  async function change(text, mark) {
    ws.write('main.tex', text);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => (await page.locator('.ws-manuscript').innerText()).includes(mark), 'the changed text');
  }

  /** Compiles by `click` and returns the drawings of the new document, the one holding `mark`. */
  async function recompile(click, mark) {
    const compiles = await ws.calls('latex_compile');
    await watchDrawings();
    await click();
    await waitFor(async () => (await ws.calls('latex_compile')) === compiles + 1, 'the recompile');
    return drawings(2, mark);
  }
  const compileButton = () => page.getByRole('button', { name: 'Compile', exact: true }).click();

  it('draws a recompiled document at the fitted scale the pane had', async () => {
    const { shown: was } = await drawings(2);
    await change(MAIN.replace('A first page', 'A first page, fitted'), 'fitted');
    const { shown, actual, drawn } = await recompile(compileButton, 'fitted');
    assert.equal(shown, was, 'still fitted after the recompile');
    assert.deepEqual(drawn, [shown, shown], `each page drawn once, at the fitted width ${shown} (${actual} is actual size): drawn ${drawn}`);
  });

  it('draws the document recompiled from the log of a failed compile fitted, never at actual size first', async () => {
    const { shown: was } = await drawings(2);
    // A failed compile shows its log in place of the PDF.
    await change(MAIN.replace('A first page', 'A first page, \\undefinedmacro{x}'), 'undefinedmacro');
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    const log = page.getByLabel('Compile log');
    await log.waitFor({ timeout: 120_000 });
    await change(MAIN.replace('A first page', 'A first page, mended'), 'mended');
    const { shown, actual, drawn } = await recompile(() => log.getByRole('button', { name: 'Recompile' }).click(), 'mended');
    assert.equal(shown, was, 'fitted to the pane as before');
    // The PDF the pane had comes back while the new one compiles, in a new view: it and the new
    // one each drawn once at most, every drawing fitted from the first.
    assert.ok(drawn.length <= 4 && drawn.every((w) => w === shown), `each page drawn once at most per document, at the fitted width ${shown} (${actual} is actual size): drawn ${drawn}`);
    assert.deepEqual(ws.errors.map(String), []);
  });

  it('draws a recompiled document at the scale the user zoomed to', async () => {
    const before = await drawings(2);
    await preview().getByRole('button', { name: 'Zoom in' }).click();
    // Both pages redrawn: a drawing still to come of the old document must not count as one of the new.
    await waitFor(async () => (await drawings(2)).all.every((w) => w > before.shown * 1.1), 'the pages drawn zoomed in');
    const { shown: was } = await drawings(2);
    await change(MAIN.replace('A first page', 'A first page, zoomed'), 'zoomed');
    const { shown, actual, drawn } = await recompile(compileButton, 'zoomed');
    assert.equal(shown, was, 'the zoom is kept across the recompile');
    assert.deepEqual(drawn, [shown, shown], `each page drawn once, at the zoomed width ${shown} (${actual} is actual size): drawn ${drawn}`);
    assert.deepEqual(ws.errors.map(String), []);
  });
});

// Writing on page 4 and compiling again: the preview stays on page 4, the new pages drawn where
// the old ones were, rather than going back to the first page at every compile.
describe('the compiled PDF across recompiles', () => {
  const PAGES = String.raw`\documentclass{article}
\begin{document}
Page one.\newpage Page two.\newpage Page three.\newpage Page four.\newpage Page five.
\end{document}
`;
  let ws;
  let page;
  const scroll = () => page.evaluate(() => document.querySelector('[data-testid="compiled-pdf"] .pdfv-scroll').scrollTop);
  /** Page 4's text as shown, empty while it is not on screen. */
  const pageFourText = () => page.evaluate(() => document.querySelector('[data-testid="compiled-pdf"] [data-page-number="4"]')?.innerText ?? '');
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': PAGES } });
    page = ws.page;
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    await page.locator('[data-testid="compiled-pdf"][data-pages="5"]').waitFor({ timeout: 120_000 });
  });
  after(async () => ws?.close());

  it('keeps the page the reader was on, and shows the new text there', async () => {
    const top = await page.evaluate(() => {
      const el = document.querySelector('[data-testid="compiled-pdf"] .pdfv-scroll');
      // Five pages of one size: three fifths down is about the top of page 4.
      el.scrollTop = Math.round((el.scrollHeight * 3) / 5);
      return el.scrollTop;
    });
    assert.ok(top > 1000, `scrolled down to page 4 (${top})`);
    await waitFor(async () => (await pageFourText()).includes('Page four.'), 'page 4 drawn with its text', 20_000);
    ws.write('main.tex', PAGES.replace('Page four.', 'Page four, rewritten.'));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => (await page.locator('.ws-manuscript').innerText()).includes('rewritten'), 'the changed text');
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    await waitFor(async () => (await pageFourText()).includes('rewritten') || ((await ws.calls('latex_compile')) === 2 && (await scroll()) < top - 100), 'the recompiled page 4', 120_000);
    const after = await scroll();
    assert.ok(Math.abs(after - top) <= 1, `the view stayed on page 4: scrolled ${top} before the compile, ${after} after`);
    assert.ok(await page.evaluate(() => document.querySelector('[data-testid="compiled-pdf"] [data-page-number="4"] canvas')?.width > 0), 'page 4 drawn');
    assert.deepEqual(ws.errors.map(String), []);
  });
});
