// The PDF reader against the harness: stored PDFs opened through `kivo:open-reader`, the target
// highlight compared with poppler's word boxes, highlights kept by the engine and drawn the same at
// every zoom and pixel density, find, thumbnails, and the page-by-page translated view.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { dragPanel, engineRequest, launchBrowser, openPage, PAGE_DIR, screenshot, serveStatic, startHarness, undrawnCharacters } from './harness.mjs';
import { bareWord, pdflatex, popplerWords } from './pdfs.mjs';

const SNIPPET = 'The calibrated interferometer measured a persistent drift across every overnight session of the long spring campaign';
const FILLER = 'analysis sample measure effect theory figure estimate bound signal value series process variable study evidence model data result method'.split(' ');
const sentence = (seed, n) => {
  const words = Array.from({ length: n }, (_, i) => FILLER[(seed * 7 + i * 3) % FILLER.length]);
  return `${words[0][0].toUpperCase()}${words.slice(1).reduce((s, w) => `${s} ${w}`, words[0].slice(1))}.`;
};
/** Twelve pages; page 7 holds the snippet, pages 1, 6 and 12 the word "zeppelin". */
function twelvePages() {
  const pages = Array.from({ length: 12 }, (_, i) => {
    const n = i + 1;
    const body = [sentence(n, 14), sentence(n + 1, 18), n === 7 ? `${SNIPPET}.` : sentence(n + 2, 12), [1, 6, 12].includes(n) ? 'A zeppelin drifts by.' : sentence(n + 3, 9), sentence(n + 4, 16)];
    return `\\section*{Page ${n}}\n${body.join(' ')}\n\n${sentence(n + 5, 20)} ${sentence(n + 6, 15)}\n`;
  });
  return `\\documentclass{article}
\\usepackage[paperwidth=420pt,paperheight=560pt,margin=48pt]{geometry}
\\raggedright\\hyphenpenalty=10000\\exhyphenpenalty=10000
\\begin{document}
${pages.join('\\newpage\n')}
\\end{document}
`;
}
/**
 * Pages enough, uncompressed, that the later pages' objects lie beyond the pieces read for page 1:
 * reading them takes range reads of their own. The first page is half as tall as the others.
 */
const LONG_PAGES = 300;
const longPages = () => `\\pdfcompresslevel=0 \\pdfobjcompresslevel=0
\\documentclass{article}
\\usepackage[paperwidth=420pt,paperheight=560pt,margin=48pt]{geometry}
\\begin{document}
\\pdfpageheight=280pt
${Array.from({ length: LONG_PAGES }, (_, i) => `\\section*{Page ${i + 1}}\n${Array.from({ length: i === 0 ? 2 : 8 }, (_, j) => sentence(i + j, 20)).join(' ')}\n`).join('\\newpage\\pdfpageheight=560pt\n')}
\\end{document}
`;
/** Six pages, each naming itself, for the translated view. */
const sixPages = () =>
  `\\documentclass{article}\\pagestyle{empty}\\begin{document}\n${Array.from({ length: 6 }, (_, i) => `Original page marker${i + 1} with a few words.`).join('\n\\newpage\n')}\n\\end{document}\n`;

const ready = (page) => page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });
const openReader = (page, target) => page.evaluate((t) => window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: t })), target);
const reader = (page, file, translated = false) => page.locator(`.tab-body:not([hidden]) .reader[data-reader-file="${file}"]${translated ? '[data-translated]' : ':not([data-translated])'}`);

// Page-side helpers, installed once per page.
const HELPERS = () => {
  window.__reader = {
    root: () => document.querySelector('.tab-body:not([hidden]) .reader'),
    scroll: () => window.__reader.root()?.querySelector('.pdfv-scroll'),
    box: (n) => window.__reader.root()?.querySelector(`[data-page-number="${n}"]`),
    /** The page whose top is at the top of the scroll area, if any. */
    pageAtTop() {
      const scroll = window.__reader.scroll();
      const top = scroll.getBoundingClientRect().top;
      const boxes = [...scroll.querySelectorAll('[data-page-wrapper]')];
      const at = boxes.find((b) => Math.abs(b.getBoundingClientRect().top - top) < 2);
      return at ? Number(at.dataset.pageWrapper) : null;
    },
    /** Whether page `n` was scrolled to: its top at the top, or, near the end, as far as the scroll goes. */
    scrolledTo(n) {
      if (window.__reader.pageAtTop() === n) return true;
      const scroll = window.__reader.scroll();
      const atEnd = Math.abs(scroll.scrollTop + scroll.clientHeight - scroll.scrollHeight) < 2;
      const box = window.__reader.box(n)?.getBoundingClientRect();
      const view = scroll.getBoundingClientRect();
      return atEnd && !!box && box.top >= view.top && box.top < view.bottom;
    },
    /** Rectangles of `selector` on page `n`, in page points. */
    marks(n, selector) {
      const box = window.__reader.box(n);
      if (!box) return [];
      const at = box.getBoundingClientRect();
      const ppp = at.width / Number(box.dataset.pageWidth);
      return [...box.querySelectorAll(selector)].map((m) => {
        const r = m.getBoundingClientRect();
        return { l: (r.left - at.left) / ppp, t: (r.top - at.top) / ppp, r: (r.right - at.left) / ppp, b: (r.bottom - at.top) / ppp };
      });
    },
    /** The first and last text-layer spans of the line between `top` and `bottom` (page points) on page `n`, in window coordinates. */
    lineEnds(n, top, bottom) {
      const box = window.__reader.box(n);
      if (!box) return null;
      const at = box.getBoundingClientRect();
      const ppp = at.width / Number(box.dataset.pageWidth);
      const spans = [...box.querySelectorAll('.pdfreader-textlayer span')]
        .map((s) => s.getBoundingClientRect())
        .filter((r) => r.width > 0 && (r.top + r.bottom) / 2 >= at.top + top * ppp && (r.top + r.bottom) / 2 <= at.top + bottom * ppp)
        .sort((a, b) => a.left - b.left);
      if (spans.length === 0) return null;
      const plain = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
      return { first: plain(spans[0]), last: plain(spans.at(-1)) };
    },
    /** Whether the element lies inside the visible part of the scroll area. */
    visible(el) {
      const s = window.__reader.scroll().getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.bottom > s.top && r.top < s.bottom;
    },
  };
};

/**
 * A page of the application with the helpers above, once its engine is ready; `init` runs before
 * the page's own scripts. `logged` holds what the page warns of or logs as an error from the
 * start, past the browser's own notes of files the test server lacks. A page that never gets
 * ready is closed.
 */
async function openReady(browser, harness, url, init) {
  const opened = await openPage(browser, harness, url, init ? { beforeLoad: (p) => p.addInitScript(init) } : undefined);
  const logged = [];
  opened.page.on('console', (m) => ['warning', 'error'].includes(m.type()) && !/^Failed to load resource/.test(m.text()) && logged.push(`${m.type()}: ${m.text()}`));
  try {
    await opened.page.evaluate(HELPERS);
    await ready(opened.page);
  } catch (error) {
    await opened.page.close();
    throw error;
  }
  return { ...opened, logged };
}

/** Indices of the word boxes (page points) whose centres lie inside one of `rects` (page points). */
const coveredWords = (words, rects, slack = 0.5) =>
  words
    .map((w, i) => [i, (w.xMin + w.xMax) / 2, (w.yMin + w.yMax) / 2])
    .filter(([, x, y]) => rects.some((r) => x >= r.l - slack && x <= r.r + slack && y >= r.t - slack && y <= r.b + slack))
    .map(([i]) => i);

async function waitFor(check, what, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function dragSelect(page, from, to) {
  await page.mouse.move(from.left + 1, (from.top + from.bottom) / 2);
  await page.mouse.down();
  await page.mouse.move((from.left + to.right) / 2, (from.bottom + to.top) / 2, { steps: 4 });
  await page.mouse.move(to.right - 1, (to.top + to.bottom) / 2, { steps: 4 });
  await page.mouse.up();
}

describe('PDF reader against the harness', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  let paperId;
  let stored;
  let source;
  let longSource;
  before(async () => {
    source = pdflatex(twelvePages());
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness({ env: { OSKEL_STANDIN_TRANSLATE_FAIL_PAGES: '2' } });
    ({ page, errors } = await openReady(browser, harness, server.url));
    paperId = (await engineRequest(harness, 'POST', '/v1/references', { title: 'Twelve pages' })).paper.paper_id;
    await harness.pickPdfs([source]);
    stored = (await harness.invoke('library_store_pdf', { paperId, sourcePath: source })).path;
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('opens at the target page and refines the highlight to the snippet’s lines', async () => {
    const words = popplerWords(source, 7);
    const snippetWords = SNIPPET.split(' ').map((w) => {
      const found = words.find((b, i) => bareWord(b.word) === bareWord(w) && !words.slice(0, i).some((p) => p === b) && b);
      assert.ok(found, `poppler reads "${w}" on page 7`);
      return found;
    });
    const first = snippetWords[0];
    // Rough rectangles a few points off, as an engine hands them over.
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 7, snippet: SNIPPET.toUpperCase(), rects: [{ l: first.xMin + 3, t: first.yMin - 2, r: first.xMax + 40, b: first.yMax + 1 }] });
    const view = reader(page, stored);
    await view.waitFor();
    await page.waitForFunction(() => window.__reader.root()?.querySelector('.pdfv-content')?.dataset.pageCount === '12');
    await waitFor(() => page.evaluate(() => window.__reader.scrolledTo(7)), 'page 7 at the top');
    await view.locator('[data-target-highlight="refined"]').waitFor();
    const marks = await page.evaluate(() => window.__reader.marks(7, '.reader-target-mark'));
    const lines = new Set(snippetWords.map((w) => Math.round(w.yMin))).size;
    assert.ok(lines >= 2, 'the snippet runs over more than one line');
    assert.equal(marks.length, lines, 'one rectangle per line of the snippet');
    assert.deepEqual(coveredWords(snippetWords, marks, 1.5), snippetWords.map((_, i) => i), 'every word of the snippet is covered');
    const others = words.filter((w) => !snippetWords.includes(w) && !marks.some((m) => w.yMin >= m.t - 2 && w.yMax <= m.b + 2));
    assert.deepEqual(coveredWords(others, marks), [], 'no word off the snippet’s lines is covered');
    // The counter follows the scroll on the next frame.
    await view.getByText('Page 7 / 12').waitFor({ timeout: 10_000 });
    assert.equal(await view.getByText('Page 7 / 12').count(), 1);
    await screenshot(page, 'reader-target');
  });

  it('mounts only the pages near the view, each with its drawing and text layer, and lets them go when scrolled away', async () => {
    // What each page holds; null for a page not mounted at all.
    const held = () =>
      page.evaluate(() =>
        Array.from({ length: 12 }, (_, i) => {
          const box = window.__reader.box(i + 1);
          if (!box) return null;
          return { canvas: box.querySelectorAll('canvas').length, drawn: (box.querySelector('canvas')?.width ?? 0) > 0, text: box.querySelectorAll('.pdfreader-textlayer').length, spans: box.querySelectorAll('.pdfreader-textlayer span').length };
        }),
      );
    // The previous test left page 7 at the top: pages 1 to 4 and 10 to 12 are far from the view.
    await waitFor(async () => (await held())[6].drawn && (await held())[6].spans > 0, 'page 7 drawn with its text');
    const far = [1, 2, 3, 4, 10, 11, 12];
    const atSeven = await held();
    for (const n of far) assert.equal(atSeven[n - 1], null, `page ${n} is not mounted`);
    // Far pages are empty space of the right height: the scroll still spans the twelve pages.
    const span = await page.evaluate(() => {
      const s = window.__reader.scroll();
      const box = window.__reader.box(7).getBoundingClientRect();
      return { height: s.scrollHeight, page: box.height };
    });
    assert.ok(span.height > 12 * span.page, `the scroll spans twelve pages: ${JSON.stringify(span)}`);
    // Page 7's drawn canvas, held on to so that it can be looked at once it has left the page.
    await page.evaluate(() => (window.__pageSevenCanvas = window.__reader.box(7).querySelector('canvas')));
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 1 });
    await waitFor(() => page.evaluate(() => window.__reader.scrolledTo(1)), 'page 1 at the top');
    await waitFor(async () => (await held())[0].drawn && (await held())[0].spans > 0, 'page 1 drawn with its text');
    const atOne = await held();
    for (const n of [7, 8, 12]) assert.equal(atOne[n - 1], null, `page ${n} let go`);
    // A page let go empties its canvas: a removed canvas would keep its drawing until collected.
    const left = await page.evaluate(() => {
      const c = window.__pageSevenCanvas;
      window.__pageSevenCanvas = null;
      return { connected: c.isConnected, width: c.width, height: c.height };
    });
    assert.deepEqual(left, { connected: false, width: 0, height: 0 });
  });

  it('re-targets the same tab without reading the file again; out-of-range pages are clamped', async () => {
    const reads = () => page.evaluate(() => window.__oskelTest.invoked.filter((n) => n === 'library_stat_pdf').length);
    const before = await reads();
    for (const [target, expected] of [
      [3, 3],
      [0, 1],
      [99, 12],
    ]) {
      await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: target });
      await waitFor(() => page.evaluate((n) => window.__reader.scrolledTo(n), expected), `page ${expected} scrolled to after asking for ${target}`);
    }
    assert.equal(await reads(), before);
    assert.equal(await page.locator('.tab-body .reader').count(), 1);
  });

  it('keeps a highlight in page points: the same words at 1.44, at 1.0 and at device scale 3', async () => {
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 3 });
    const view = reader(page, stored);
    await view.getByRole('button', { name: 'Zoom in' }).click();
    await view.getByRole('button', { name: 'Zoom in' }).click();
    await page.waitForFunction(() => Math.abs(Number(document.querySelector('.tab-body:not([hidden]) .reader-centre').dataset.scale) - 1.44) < 1e-9);
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 3 });
    // The jump to page 3 moves its lines: they are measured once the page is there.
    await waitFor(() => page.evaluate(() => window.__reader.scrolledTo(3)), 'page 3 at the top');
    const words = popplerWords(source, 3);
    const lines = [...new Set(words.map((w) => Math.round(w.yMin)))].sort((a, b) => a - b).map((y) => words.filter((w) => Math.abs(w.yMin - y) < 2));
    const ends = (line) => page.evaluate(([top, bottom]) => window.__reader.lineEnds(3, top, bottom), [Math.min(...line.map((w) => w.yMin)), Math.max(...line.map((w) => w.yMax))]);
    // From the start of the paragraph's second line to the end of its third.
    const start = await waitFor(() => ends(lines[2]), 'the text layer of page 3');
    const end = await ends(lines[3]);
    await dragSelect(page, start.first, end.last);
    await page.getByRole('toolbar', { name: 'Selection' }).getByRole('button', { name: 'Highlight' }).click();
    const storedNote = await waitFor(async () => (await engineRequest(harness, 'GET', `/v1/papers/${paperId}/user-annotations`)).annotations[0], 'the stored highlight');
    assert.equal(storedNote.page_no, 3);
    await page.waitForFunction(() => !document.querySelector('[data-annotation-id^="pending-annotation-"]'));

    const expected = coveredWords(words, storedNote.rects, 0);
    const quoted = storedNote.quoted_text.split(' ').map(bareWord);
    assert.deepEqual(expected.map((i) => bareWord(words[i].word)), quoted, 'the stored rectangles cover the quoted words');
    const onScreen = () => page.evaluate(() => window.__reader.marks(3, '.reader-user-highlight'));
    assert.deepEqual(coveredWords(words, await onScreen()), expected, 'at 1.44');
    await view.getByRole('button', { name: 'Zoom out' }).click();
    await view.getByRole('button', { name: 'Zoom out' }).click();
    await page.waitForFunction(() => Math.abs(Number(document.querySelector('.tab-body:not([hidden]) .reader-centre').dataset.scale) - 1) < 1e-9);
    assert.deepEqual(coveredWords(words, await onScreen()), expected, 'at 1.0');
    await screenshot(page, 'reader-highlight');

    const dense = await launchBrowser({ deviceScaleFactor: 3 });
    try {
      const { page: other } = await openReady(dense, harness, server.url);
      await openReader(other, { filePath: stored, title: 'Twelve pages', paperId, page: 3 });
      await other.waitForFunction(() => window.devicePixelRatio === 3 && document.querySelectorAll('[data-page-number="3"] .reader-user-highlight').length > 0);
      assert.deepEqual(coveredWords(words, await other.evaluate(() => window.__reader.marks(3, '.reader-user-highlight'))), expected, 'at device scale 3');
    } finally {
      await dense.close();
    }
  });

  it('lists highlights in the Notes tab and edits a note', async () => {
    const view = reader(page, stored);
    await view.getByRole('button', { name: 'Notes' }).click();
    const card = view.locator('.reader-note').first();
    await card.getByRole('button', { name: '+ Add note' }).click();
    await card.locator('textarea').fill('  worth citing  ');
    await view.getByRole('button', { name: 'Agent' }).focus();
    await waitFor(async () => (await engineRequest(harness, 'GET', `/v1/papers/${paperId}/user-annotations`)).annotations[0].note_text === 'worth citing', 'the trimmed note stored');
    await card.getByRole('button', { name: 'worth citing' }).click();
    await card.locator('textarea').fill('worth citing ');
    await view.getByRole('button', { name: 'Agent' }).focus();
    await view.locator('.reader-note textarea').waitFor({ state: 'detached' });
    assert.equal(harness.engineRequests().filter((r) => r.method === 'PATCH').length, 1, 'a note changed only by spaces sends nothing');
    // Typed without leaving the field: stored before the page goes.
    await card.getByRole('button', { name: 'worth citing' }).click();
    await card.locator('textarea').fill('worth citing twice');
    assert.deepEqual(await page.evaluate(() => window.__OSKEL_UNSAVED__.prepare()), { unsaved: [] });
    const kept = await engineRequest(harness, 'GET', `/v1/papers/${paperId}/user-annotations`);
    assert.equal(kept.annotations[0].note_text, 'worth citing twice');
  });

  it("a highlight's floating toolbar stays with its tab", async () => {
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 3 });
    // The jump to page 3 moves the highlight: it is pressed where it is once the page is there.
    await waitFor(() => page.evaluate(() => window.__reader.scrolledTo(3)), 'page 3 at the top');
    const mark = await waitFor(
      () =>
        page.evaluate(() => {
          const m = window.__reader.box(3)?.querySelector('.reader-user-highlight');
          const r = m?.getBoundingClientRect();
          return r && r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
        }),
      'the highlight on page 3',
    );
    await page.mouse.click(mark.x, mark.y);
    const remove = page.getByRole('button', { name: 'Delete highlight' });
    await remove.waitFor();
    await page.keyboard.press('Control+1');
    await reader(page, stored).waitFor({ state: 'detached' });
    assert.equal(await remove.isVisible(), false, 'no "Delete highlight" over another section');
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 3 });
    await page.keyboard.press('Escape');
    await remove.waitFor({ state: 'hidden' });
    assert.equal((await engineRequest(harness, 'GET', `/v1/papers/${paperId}/user-annotations`)).annotations.length, 1);
  });

  it('keeps a selection dragged past the right edge of the page to the text from where it starts', async () => {
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 5 });
    await waitFor(() => page.evaluate(() => !!window.__reader.scroll() && window.__reader.scrolledTo(5)), 'page 5 at the top');
    const words = popplerWords(source, 5);
    const lines = [...new Set(words.map((w) => Math.round(w.yMin)))].sort((a, b) => a - b).map((y) => words.filter((w) => Math.abs(w.yMin - y) < 2));
    const ends = (line) => page.evaluate(([top, bottom]) => window.__reader.lineEnds(5, top, bottom), [Math.min(...line.map((w) => w.yMin)), Math.max(...line.map((w) => w.yMax))]);
    const start = await waitFor(() => ends(lines[2]), 'the text layer of page 5');
    const edge = await page.evaluate(() => window.__reader.box(5).getBoundingClientRect().right);
    const bare = (text) => text.split(/\s+/).map(bareWord).filter(Boolean);
    const selected = async () => bare(await page.evaluate(() => window.getSelection().toString()));
    // From the start of the third line, level with it, to a little past the page's edge: the
    // selection must not turn back to the page's first lines.
    const y = (start.first.top + start.first.bottom) / 2;
    for (const past of [6, 40]) {
      await page.mouse.move(start.first.left + 1, y);
      await page.mouse.down();
      await page.mouse.move(start.last.right - 2, y, { steps: 4 });
      await page.mouse.move(edge + past, y, { steps: 4 });
      await page.mouse.up();
      // The line from its start; its last letters depend on where the pointer's path left the text.
      const got = await selected();
      const line = lines[2].map((w) => bareWord(w.word));
      assert.deepEqual(got.slice(0, line.length - 1), line.slice(0, -1), `${past} px past the edge: ${got.join(' ')}`);
      const kept = await page.getByRole('toolbar', { name: 'Selection' }).isVisible();
      assert.ok(kept, 'the selection is offered for a highlight');
      await page.evaluate(() => window.getSelection().removeAllRanges());
      await page.mouse.click(edge + 40, y + 200);
    }
  });

  it('finds across the document: Enter and Shift+Enter wrap, a far match scrolls into view', async () => {
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 1 });
    const view = reader(page, stored);
    const field = view.getByRole('searchbox', { name: 'Search in document' });
    await field.fill('ZEPPELIN');
    const count = view.locator('.reader-search-count');
    await waitFor(async () => (await count.textContent()) === '1/3', 'three matches');
    const activePage = () => page.evaluate(() => Number(document.querySelector('.tab-body:not([hidden]) [data-active-match]')?.closest('[data-page-number]')?.dataset.pageNumber));
    assert.equal(await activePage(), 1);
    await field.press('Shift+Enter');
    assert.equal(await count.textContent(), '3/3');
    assert.equal(await activePage(), 12);
    await waitFor(() => page.evaluate(() => window.__reader.visible(document.querySelector('.tab-body:not([hidden]) [data-active-match] .pdfv-mark'))), 'the match on page 12 in view');
    await field.press('Enter');
    assert.equal(await count.textContent(), '1/3');
    await waitFor(() => page.evaluate(() => window.__reader.visible(document.querySelector('.tab-body:not([hidden]) [data-active-match] .pdfv-mark'))), 'the match on page 1 in view');
    // Every mounted page holding a match (pages 1, 6 and 12) has its mark; far pages are not mounted.
    const marked = await page.evaluate(() =>
      [1, 6, 12].map((n) => {
        const box = window.__reader.box(n);
        return box ? box.querySelectorAll('.reader-find-mark').length : null;
      }),
    );
    assert.deepEqual(marked, [1, null, null]);
    // A second step while the first still glides ends with its own match in view.
    await field.press('Enter');
    await field.press('Enter');
    assert.equal(await count.textContent(), '3/3');
    await waitFor(() => page.evaluate(() => window.__reader.visible(document.querySelector('.tab-body:not([hidden]) [data-active-match] .pdfv-mark'))), 'the match on page 12 in view after two quick steps', 5_000);
    await field.press('Escape');
    await view.locator('.reader-find-mark').first().waitFor({ state: 'detached' });
    assert.equal(await field.inputValue(), '');
  });

  it('reads the pages’ text a few at a time for a first find and not at all for the next one', async () => {
    // The renderer's worker, watched from before the page loads: every text request and how many
    // are unanswered at once.
    const watchWorker = () => {
      const NativeWorker = window.Worker;
      const reads = { pages: [], open: new Set(), most: 0 };
      window.__textReads = reads;
      window.Worker = class extends NativeWorker {
        constructor(...args) {
          super(...args);
          // A stream's end (3) or error (5) answers the request.
          this.addEventListener('message', ({ data }) => data && (data.stream === 3 || data.stream === 5) && reads.open.delete(data.streamId));
        }
        postMessage(message, ...rest) {
          if (message?.action === 'GetTextContent') {
            reads.pages.push(message.data.pageIndex + 1);
            reads.open.add(message.streamId);
            reads.most = Math.max(reads.most, reads.open.size);
          }
          return super.postMessage(message, ...rest);
        }
      };
    };
    const { page: watched } = await openReady(browser, harness, server.url, watchWorker);
    try {
      await openReader(watched, { filePath: stored, title: 'Twelve pages', paperId, page: 1 });
      const view = reader(watched, stored);
      await watched.waitForFunction(() => window.__reader.root()?.querySelector('.pdfv-content')?.dataset.pageCount === '12');
      // The text layers of the pages in view are read first; the find's reads start from a quiet worker.
      await waitFor(() => watched.evaluate(() => window.__reader.box(1)?.querySelectorAll('.pdfreader-textlayer span').length > 0), 'page 1’s text layer');
      await waitFor(() => watched.evaluate(() => window.__textReads.open.size === 0), 'no text read waiting');
      const reset = () => watched.evaluate(() => Object.assign(window.__textReads, { pages: [], most: 0 }));
      await reset();
      const field = view.getByRole('searchbox', { name: 'Search in document' });
      const count = view.locator('.reader-search-count');
      await field.fill('zeppelin');
      await waitFor(async () => (await count.textContent()) === '1/3', 'three matches');
      const first = await watched.evaluate(() => ({ ...window.__textReads, open: window.__textReads.open.size }));
      assert.deepEqual([...new Set(first.pages)].sort((a, b) => a - b), Array.from({ length: 12 }, (_, i) => i + 1), 'every page’s text read');
      assert.ok(first.most >= 5, `the next pages asked for while one is read (at most ${first.most} at once)`);
      await reset();
      await field.fill('drifts by');
      await waitFor(async () => (await count.textContent()) === '1/3', 'three matches of the second query');
      assert.deepEqual(await watched.evaluate(() => window.__textReads.pages), [], 'no page’s text read again');
    } finally {
      await watched.close();
    }
  });

  it('keeps the picture of a page whose text cannot be read, and logs why', async () => {
    // Once armed, page 1's text read gets an error in place of its first piece, as the renderer's
    // worker sends for text it cannot extract; what the worker sends for that read afterwards is dropped.
    const failPageText = () => {
      const NativeWorker = window.Worker;
      // Page 1's text read, by its stream: 'armed' until its first piece, then 'failed'.
      const reads = new Map();
      window.__failPageText = false;
      window.Worker = class extends NativeWorker {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', (event) => {
            const { data } = event;
            // The error put in its place passes (it is dispatched here too).
            const state = data?.stream && !data.put ? reads.get(data.streamId) : undefined;
            // Before its first piece (4) the read's stream starts as usual.
            if (state === undefined || (state === 'armed' && data.stream !== 4)) return;
            event.stopImmediatePropagation();
            if (state === 'failed') return;
            reads.set(data.streamId, 'failed');
            this.dispatchEvent(new MessageEvent('message', { data: { sourceName: data.sourceName, targetName: data.targetName, stream: 5, streamId: data.streamId, reason: { name: 'Error', message: 'unreadable text' }, put: true } }));
          });
        }
        postMessage(message, ...rest) {
          if (window.__failPageText && message?.action === 'GetTextContent' && message.data?.pageIndex === 0) {
            window.__failPageText = false;
            reads.set(message.streamId, 'armed');
          }
          return super.postMessage(message, ...rest);
        }
      };
    };
    const { page: watched, errors: pageErrors, logged } = await openReady(browser, harness, server.url, failPageText);
    try {
      await watched.evaluate(() => (window.__failPageText = true));
      await openReader(watched, { filePath: stored, title: 'Twelve pages', paperId, page: 1 });
      await waitFor(() => watched.evaluate(() => (window.__reader.box(1)?.querySelector('canvas')?.width ?? 0) > 0), 'page 1 drawn');
      await waitFor(() => watched.evaluate(() => window.__reader.box(2)?.querySelectorAll('.pdfreader-textlayer span').length > 0), 'page 2’s text layer');
      await waitFor(() => logged.some((text) => /\[reader\] page 1: its text could not be laid out/.test(text)), 'page 1’s failure logged');
      assert.equal(await watched.evaluate(() => window.__reader.box(1).querySelectorAll('.pdfreader-textlayer span').length), 0, 'page 1 has no text to select');
      assert.deepEqual(pageErrors.map(String), []);
    } finally {
      await watched.close();
    }
  });

  it('loads the reader and runs a small document on pdf.js while the application is idle, then opens the first paper on that worker', async () => {
    // Every worker made and what each is asked, from before the page loads.
    const watchWorkers = () => {
      const NativeWorker = window.Worker;
      const seen = { workers: 0, asked: [] };
      window.__workers = seen;
      window.Worker = class extends NativeWorker {
        constructor(...args) {
          super(...args);
          this.__n = ++seen.workers;
        }
        postMessage(message, ...rest) {
          if (message?.action) seen.asked.push(`${this.__n}:${message.action}`);
          return super.postMessage(message, ...rest);
        }
      };
    };
    const { page: idle, errors: idleErrors, logged } = await openReady(browser, harness, server.url, watchWorkers);
    try {
      // No reader asked for: the document drawn and closed again is the warm-up's own.
      const warmed = await waitFor(async () => {
        const seen = await idle.evaluate(() => ({ ...window.__workers, asked: [...window.__workers.asked] }));
        return seen.asked.includes('1:Terminate') ? seen : null;
      }, 'a document opened, drawn and closed on pdf.js’s worker', 120_000);
      assert.equal(warmed.workers, 1);
      for (const step of ['1:GetDocRequest', '1:GetPage', '1:GetOperatorList', '1:GetTextContent'])
        assert.ok(warmed.asked.includes(step), `${step} in ${warmed.asked.join(' ')}`);
      assert.equal(await idle.evaluate(() => document.querySelectorAll('.reader').length), 0);
      // The reader's own code is loaded by then too.
      const loaded = await idle.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
      assert.ok(loaded.some((name) => /\/assets\/ReaderTab-[^/]*\.js$/.test(name)), `the reader's code among ${loaded.length} resources loaded`);

      await openReader(idle, { filePath: stored, title: 'Twelve pages', paperId, page: 1 });
      await idle.waitForFunction(() => window.__reader.box(1)?.querySelector('canvas')?.width > 0);
      const after = await idle.evaluate(() => ({ ...window.__workers, asked: [...window.__workers.asked] }));
      assert.equal(after.workers, 1, 'the paper opened on the worker the warm-up started');
      assert.equal(after.asked.filter((a) => a === '1:GetDocRequest').length, 2, 'the warm-up’s document, then the paper');
      assert.deepEqual(logged.filter((line) => /\[reader\]/.test(line)), []);
      assert.deepEqual(idleErrors.map(String), []);
    } finally {
      await idle.close();
    }
  });

  it('shows a search of two words whole in the find field, its tools beside it', async () => {
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 1 });
    const view = reader(page, stored);
    const field = view.getByRole('searchbox', { name: 'Search in document' });
    await field.fill('spectral estimation');
    await waitFor(async () => (await view.locator('.reader-search-count').textContent()) === '0/0', 'no match');
    const fits = await field.evaluate((input) => ({ scroll: input.scrollWidth, client: input.clientWidth }));
    assert.ok(fits.scroll <= fits.client, `the text needs ${fits.scroll} px, the field shows ${fits.client}`);
    await field.press('Escape');
  });

  it("zooming keeps the page and the point at the view's centre, and the page counter follows at high zoom", async () => {
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 9 });
    const view = reader(page, stored);
    await waitFor(() => page.evaluate(() => window.__reader.scrolledTo(9)), 'page 9 at the top');
    // The page under the view's centre and how far down it the centre falls.
    const centre = () =>
      page.evaluate(() => {
        const s = window.__reader.scroll();
        const mid = s.getBoundingClientRect().top + s.clientHeight / 2;
        const w = [...s.querySelectorAll('[data-page-wrapper]')].find((b) => b.getBoundingClientRect().top <= mid && b.getBoundingClientRect().bottom >= mid);
        const r = w?.getBoundingClientRect();
        return w ? { page: Number(w.dataset.pageWrapper), share: Math.round(((mid - r.top) / r.height) * 100) / 100 } : null;
      });
    const width = () => view.locator('[data-page-number="9"]').evaluate((el) => el.getBoundingClientRect().width);
    const before = await centre();
    assert.equal(before.page, 9);
    const steps = [
      ['Zoom in', () => view.getByRole('button', { name: 'Zoom in' }).click()],
      ['Zoom in', () => view.getByRole('button', { name: 'Zoom in' }).click()],
      ['Ctrl+=', async () => {
        await view.locator('.pdfv-scroll').focus();
        await page.keyboard.press('Control+=');
      }],
      ['Zoom out', () => view.getByRole('button', { name: 'Zoom out' }).click()],
      ['Fit', () => view.getByRole('button', { name: 'Fit' }).click()],
    ];
    for (const [name, step] of steps) {
      const was = await width();
      await step();
      await waitFor(async () => Math.abs((await width()) - was) > 1, `${name} to change the scale`);
      const now = await centre();
      assert.equal(now?.page, 9, `${name} keeps page 9 at the centre`);
      assert.ok(Math.abs(now.share - before.share) <= 0.02, `${name} keeps the point at the centre: ${now.share} vs ${before.share}`);
    }
    // High zoom: a page taller than 2.5 views still becomes the current page when it is read.
    const counter = view.locator('.reader-page-count');
    for (let i = 0; i < 12 && !(await page.evaluate(() => window.__reader.box(9).getBoundingClientRect().height > 2.6 * window.__reader.scroll().clientHeight)); i++) {
      await view.getByRole('button', { name: 'Zoom in' }).click();
    }
    const pageHeight = await page.evaluate(() => window.__reader.box(9).getBoundingClientRect().height);
    for (const n of [5, 11]) {
      await page.evaluate(
        ({ k, height }) => {
          // Page k is far and not mounted: its place from the layout of pages of one size, 16 pixels
          // of padding above the first and 12 between pages.
          const s = window.__reader.scroll();
          s.scrollTop = 16 + (k - 1) * (height + 12) + s.clientHeight;
        },
        { k: n, height: pageHeight },
      );
      await waitFor(async () => (await counter.textContent()) === `Page ${n} / 12`, `the counter to read page ${n} (it reads ${await counter.textContent()})`);
    }
    await view.getByRole('button', { name: 'Fit' }).click();
  });

  it("the View menu's zoom commands, which take Ctrl+= Ctrl+- Ctrl+0 from the page, zoom the pages in focus", async () => {
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 2 });
    const view = reader(page, stored);
    const scroll = view.locator('.pdfv-scroll');
    const width = () => view.locator('[data-page-number="2"]').evaluate((el) => el.getBoundingClientRect().width);
    const settled = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    await view.getByRole('button', { name: 'Fit' }).click();
    await page.mouse.move(1, 1);
    await scroll.focus();
    const fitted = await width();
    const steps = [
      ['zoom-in', fitted * 1.2],
      ['zoom-in', fitted * 1.44],
      ['zoom-out', fitted * 1.2],
      ['zoom-reset', fitted],
    ];
    for (const [command, expected] of steps) {
      const was = await width();
      await harness.emit('menu:command', command);
      await waitFor(async () => Math.abs((await width()) - was) > 1, `${command} to change the scale`);
      assert.ok(Math.abs((await width()) - expected) < 2, `${command}: ${await width()} vs ${expected}`);
    }
    // Focus and pointer elsewhere: the commands leave the pages alone.
    await view.locator('[aria-label="Search in document"]').focus();
    const delivered = () => page.evaluate(() => window.__oskelTest.events.filter((e) => e.event === 'menu:command').length);
    for (const command of ['zoom-in', 'zoom-in', 'zoom-reset']) {
      const count = await delivered();
      await harness.emit('menu:command', command);
      await page.waitForFunction((n) => window.__oskelTest.events.filter((e) => e.event === 'menu:command').length > n, count);
    }
    await settled();
    assert.ok(Math.abs((await width()) - fitted) < 1, `unfocused pages kept their width: ${await width()} vs ${fitted}`);
  });

  it('zooms at each key while the pointer rests on the pages, the focus elsewhere', async () => {
    await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 2 });
    const view = reader(page, stored);
    const width = () => view.locator('[data-page-number="2"]').evaluate((el) => el.getBoundingClientRect().width);
    await view.getByRole('button', { name: 'Fit' }).click();
    const box = await view.locator('.pdfv-scroll').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await view.locator('[aria-label="Search in document"]').focus();
    const fitted = await width();
    // As the window delivers these keys: through the View menu, the pointer not moving in between.
    for (const [command, expected] of [['zoom-in', fitted * 1.2], ['zoom-in', fitted * 1.44], ['zoom-out', fitted * 1.2], ['zoom-reset', fitted]]) {
      const was = await width();
      await harness.emit('menu:command', command);
      await waitFor(async () => Math.abs((await width()) - was) > 1, `${command} to change the scale`);
      assert.ok(Math.abs((await width()) - expected) < 2, `${command}: ${await width()} vs ${expected}`);
    }
    await page.mouse.move(1, 1);
  });

  it('shows thumbnails that jump to their page and resize within their limits', async () => {
    const view = reader(page, stored);
    await view.getByRole('button', { name: 'Show page thumbnails' }).click();
    const panel = view.locator('.reader-thumbs-panel');
    const thumb = panel.getByRole('button', { name: 'Page 9' });
    await thumb.scrollIntoViewIfNeeded();
    // A jump made while the find is still gliding to a far match lands on the page asked for.
    const field = view.getByRole('searchbox', { name: 'Search in document' });
    await field.fill('ZEPPELIN');
    await waitFor(async () => (await view.locator('.reader-search-count').textContent()) === '1/3', 'three matches');
    await field.press('Shift+Enter');
    // Clicked as an element, not at a point: the list follows the page being read, so during the
    // glide the thumbnail moves away from any point taken before the press.
    await thumb.dispatchEvent('click');
    await waitFor(() => page.evaluate(() => window.__reader.scrolledTo(9)), 'page 9 at the top').catch(async (e) => {
      const dbg = await page.evaluate(() => { const s = window.__reader.scroll(); const w = window.__reader.box(9)?.closest('[data-page-wrapper]'); return { st: s.scrollTop, sh: s.scrollHeight, ch: s.clientHeight, off: w?.offsetTop, op: w?.offsetParent?.className, tops: [...s.querySelectorAll('[data-page-wrapper]')].map((b) => Math.round(b.getBoundingClientRect().top - s.getBoundingClientRect().top)) }; });
      throw new Error(`${e.message}; the page at the top is ${await page.evaluate(() => window.__reader.pageAtTop())} ${JSON.stringify(dbg)}`);
    });
    await page.waitForFunction(() => document.querySelector('.tab-body:not([hidden]) [data-thumb="9"]')?.getAttribute('aria-current') === 'page');
    await field.press('Escape');
    assert.equal(await dragPanel(page, panel, -200), 96);
    assert.equal(await dragPanel(page, panel, 400), 320);
    await view.getByRole('button', { name: 'Hide page thumbnails' }).click();
  });

  // A thumbnail or a note's page button, pressed, must not keep the keys: Page Down right after
  // the jump moves the pages, not the list the button is in.
  for (const [name, jump] of [
    ['a thumbnail', async (view) => {
      await view.getByRole('button', { name: 'Show page thumbnails' }).click();
      const thumb = view.locator('.reader-thumbs-panel').getByRole('button', { name: 'Page 9' });
      await thumb.scrollIntoViewIfNeeded();
      await thumb.click();
      return 9;
    }],
    ["a note's page button", async (view) => {
      await view.getByRole('button', { name: 'Notes' }).click();
      const button = view.locator('.reader-note-page').first();
      const n = Number((await button.textContent()).replace('p.', ''));
      await button.click();
      return n;
    }],
  ]) {
    it(`moves the pages with Page Down right after a jump from ${name}`, async () => {
      await openReader(page, { filePath: stored, title: 'Twelve pages', paperId, page: 12 });
      const view = reader(page, stored);
      await waitFor(() => page.evaluate(() => window.__reader.scrolledTo(12)), 'page 12 at the top');
      const n = await jump(view);
      assert.ok(n >= 1 && n < 12, `a page to jump to with pages after it: ${n}`);
      await waitFor(() => page.evaluate((k) => window.__reader.scrolledTo(k), n), `page ${n} at the top`);
      const before = await page.evaluate(() => window.__reader.scroll().scrollTop);
      await page.keyboard.press('PageDown');
      await waitFor(() => page.evaluate((was) => window.__reader.scroll().scrollTop > was + 100, before), 'the pages moved by Page Down');
      await page.mouse.move(1, 1);
      if (name === 'a thumbnail') await view.getByRole('button', { name: 'Hide page thumbnails' }).click();
    });
  }

  // Opened from the Library, the reader takes the keys at once: the control pressed there is gone
  // with the Library's tab, and Page Down on the page's body moved nothing.
  for (const [name, open] of [
    ["the row's PDF button", (row) => row.getByRole('button', { name: 'Open the PDF' }).click()],
    ['the context menu', async (row) => {
      await row.click({ button: 'right' });
      await page.getByRole('menu', { name: 'Reference actions' }).getByRole('menuitem', { name: 'Open PDF' }).click();
    }],
    ["the inspector's file", async (row) => {
      await row.click();
      await page.locator('.tab-body:not([hidden]) .lib-file').getByRole('button').click();
    }],
  ]) {
    it(`moves the pages with Page Down right after opening from ${name}`, async () => {
      // The engine knows the stored file: the Library offers it to open.
      await engineRequest(harness, 'POST', '/v1/index/paper', { paper_id: paperId, file_path: stored });
      await page.evaluate(() => window.dispatchEvent(new Event('engine:recovered')));
      await page.keyboard.press('Control+2');
      const row = page.getByRole('listbox', { name: 'Library papers' }).getByRole('option').filter({ has: page.getByText('Twelve pages', { exact: true }) });
      await open(row);
      const view = reader(page, stored);
      await view.locator('[data-page-number="2"]').waitFor({ timeout: 30_000 });
      // The reader may stand at page 1 already: the key waits for the open to have reached it.
      await waitFor(() => page.evaluate(() => !!window.__reader.scroll() && document.activeElement === window.__reader.scroll()), 'the pages to take the focus', 10_000).catch(async (error) => {
        throw new Error(`${error.message}; the focus is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120))}`);
      });
      await waitFor(() => page.evaluate(() => window.__reader.scrolledTo(1)), 'page 1 at the top');
      const before = await page.evaluate(() => window.__reader.scroll().scrollTop);
      await page.keyboard.press('PageDown');
      await waitFor(() => page.evaluate((was) => window.__reader.scroll().scrollTop > was + 100, before), 'the pages moved by Page Down', 5_000).catch(async (error) => {
        throw new Error(`${error.message}; the focus is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120))}`);
      });
    });
  }

  it('draws and shows the first page of a document opened without waiting for the view observers to report', async () => {
    const otherId = (await engineRequest(harness, 'POST', '/v1/references', { title: 'First page at once' })).paper.paper_id;
    await harness.pickPdfs([source]);
    const path = (await harness.invoke('library_store_pdf', { paperId: otherId, sourcePath: source })).path;
    // An observer reports only after a frame is laid out, and frames come slowly on a loaded
    // machine: the reports of the observers made from here on are held until let go.
    await page.evaluate(() => {
      const Real = window.IntersectionObserver;
      const hold = { on: true, reports: [] };
      window.__heldReports = hold;
      window.IntersectionObserver = class extends Real {
        constructor(callback, options) {
          super((entries, observer) => (hold.on ? hold.reports.push(() => callback(entries, observer)) : callback(entries, observer)), options);
        }
      };
      window.__releaseReports = () => {
        window.IntersectionObserver = Real;
        hold.on = false;
        hold.reports.splice(0).forEach((report) => report());
      };
    });
    try {
      await openReader(page, { filePath: path, title: 'First page at once', paperId: otherId });
      await waitFor(
        () =>
          page.evaluate((file) => {
            const canvas = window.__reader.root()?.querySelector(`[data-page-number="1"] canvas`);
            if (window.__reader.root()?.dataset.readerFile !== file || !canvas || canvas.width === 0) return false;
            const r = canvas.getBoundingClientRect();
            return r.width > 0 && r.height > 0 && window.__reader.visible(canvas);
          }, path),
        'page 1 drawn and in view in the shown tab with the reports held',
      );
      await waitFor(() => page.evaluate(() => window.__heldReports.reports.length > 0), 'the reader’s observers to have reports held');
    } finally {
      await page.evaluate(() => window.__releaseReports());
    }
    // Once the reports come, the document goes on: every page laid out, the page counter shown.
    const view = reader(page, path);
    await page.waitForFunction(() => window.__reader.root()?.querySelector('.pdfv-content')?.dataset.pageCount === '12');
    await view.getByText('Page 1 / 12').waitFor();
  });

  it("asks for the paper's notes and the agent only once page 1 is on screen, and shows them then", async () => {
    const otherId = (await engineRequest(harness, 'POST', '/v1/references', { title: 'Page 1 first' })).paper.paper_id;
    await harness.pickPdfs([source]);
    const path = (await harness.invoke('library_store_pdf', { paperId: otherId, sourcePath: source })).path;
    // Every piece of the file is held until let go: page 1 cannot be drawn meanwhile.
    await page.evaluate((file) => {
      const host = window.__OSKEL_TEST_HOST__;
      const invoke = (host.__unheld ??= host.invoke.bind(host));
      const hold = (window.__readHold = { held: 0 });
      const released = new Promise((resolve) => (window.__releaseHeld = resolve));
      host.invoke = async (command, args) => {
        if (command === 'library_read_pdf_range' && args?.path === file) {
          hold.held++;
          await released;
        }
        return invoke(command, args);
      };
    }, path);
    const notesAsked = () => harness.engineRequests().filter((r) => r.method === 'GET' && r.path === `/v1/papers/${otherId}/user-annotations`).length;
    const view = reader(page, path);
    try {
      await openReader(page, { filePath: path, title: 'Page 1 first', paperId: otherId });
      await waitFor(() => page.evaluate(() => window.__readHold.held > 0), 'the first piece asked for');
      await view.getByRole('button', { name: 'Agent' }).waitFor();
      // The panel is laid out at its width, empty; a few frames for any request made at its mount.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300)))));
      assert.equal(await view.locator('[data-testid="agent-panel"]').count(), 0, 'the agent waits for page 1');
      assert.equal(notesAsked(), 0, 'the notes wait for page 1');
      assert.ok((await view.locator('[data-side-panel]').boundingBox()).width > 100, 'the panel keeps its place meanwhile');
    } finally {
      await page.evaluate(() => {
        window.__releaseHeld();
        window.__OSKEL_TEST_HOST__.invoke = window.__OSKEL_TEST_HOST__.__unheld;
      });
    }
    await waitFor(() => page.evaluate(() => (window.__reader.box(1)?.querySelector('canvas')?.width ?? 0) > 0), 'page 1 drawn');
    await view.locator('[data-testid="agent-panel"]').waitFor();
    await waitFor(() => notesAsked() === 1, 'the notes asked for once');
  });

  it('starts reading a file as its reader is asked for, before the tab is drawn, and reads that once', async () => {
    const otherId = (await engineRequest(harness, 'POST', '/v1/references', { title: 'Read at once' })).paper.paper_id;
    await harness.pickPdfs([source]);
    const path = (await harness.invoke('library_store_pdf', { paperId: otherId, sourcePath: source })).path;
    const stats = () => page.evaluate(() => window.__oskelTest.invoked.filter((n) => n === 'library_stat_pdf').length);
    const before = await stats();
    // What the host is asked for while the open request is handled, and whether the reader is in the page by then.
    const atOnce = await page.evaluate((target) => {
      const invoked = window.__oskelTest.invoked;
      const from = invoked.length;
      window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: target }));
      return { asked: invoked.slice(from), mounted: [...document.querySelectorAll('.reader')].some((r) => r.dataset.readerFile === target.filePath) };
    }, { filePath: path, title: 'Read at once', paperId: otherId });
    assert.deepEqual(atOnce, { asked: ['library_stat_pdf', 'library_read_pdf_range'], mounted: false });
    await waitFor(
      () => page.evaluate((file) => window.__reader.root()?.dataset.readerFile === file && (window.__reader.box(1)?.querySelector('canvas')?.width ?? 0) > 0, path),
      'page 1 drawn',
    );
    await page.waitForFunction(() => window.__reader.root()?.querySelector('.pdfv-content')?.dataset.pageCount === '12');
    // The reader took what was read ahead: the file's size was asked for once.
    assert.equal((await stats()) - before, 1);
  });

  it('starts drawing the first page before its box is laid out, and draws it once', async () => {
    const otherId = (await engineRequest(harness, 'POST', '/v1/references', { title: 'Drawn ahead' })).paper.paper_id;
    await harness.pickPdfs([source]);
    const path = (await harness.invoke('library_store_pdf', { paperId: otherId, sourcePath: source })).path;
    // The reader before it closed, so that none of its pages is being drawn meanwhile.
    await page.evaluate(() => document.querySelector('.tab-body:not([hidden]) .reader') && document.querySelector('button[aria-label="Close Read at once"]').click());
    await page.waitForFunction(() => !document.querySelector('.reader'));
    // Every off-screen page drawing started until page 1 is shown (a page-sized canvas first given a
    // context before it is in the page; pdf.js asks it for one again), and whether the page's box
    // was laid out by then.
    await page.evaluate((file) => {
      const getContext = HTMLCanvasElement.prototype.getContext;
      const drawings = (window.__drawings = []);
      const seen = new WeakSet();
      window.__stopWatch = () => (HTMLCanvasElement.prototype.getContext = getContext);
      HTMLCanvasElement.prototype.getContext = function (...args) {
        const shown = window.__reader.root()?.dataset.readerFile === file && (window.__reader.box(1)?.querySelector('canvas')?.width ?? 0) > 0;
        // Until page 1 is shown: the next pages (of the same size) are drawn after it.
        if (this.width > 100 && !this.isConnected && !seen.has(this) && !shown) {
          seen.add(this);
          drawings.push({ boxLaidOut: window.__reader.root()?.dataset.readerFile === file && !!window.__reader.box(1) });
        }
        return getContext.apply(this, args);
      };
    }, path);
    try {
      await openReader(page, { filePath: path, title: 'Drawn ahead', paperId: otherId });
      await waitFor(
        () => page.evaluate((file) => window.__reader.root()?.dataset.readerFile === file && (window.__reader.box(1)?.querySelector('canvas')?.width ?? 0) > 0, path),
        'page 1 drawn',
      );
      assert.deepEqual(await page.evaluate(() => window.__drawings), [{ boxLaidOut: false }], 'one drawing of page 1, started before its box');
    } finally {
      await page.evaluate(() => window.__stopWatch());
    }
    // The text layer still follows the drawing.
    await waitFor(() => page.evaluate(() => (window.__reader.box(1)?.querySelectorAll('.pdfreader-textlayer span').length ?? 0) > 0), 'page 1 text layer');
  });

  // A long file's later pages are read after page 1 is drawn; a key or the wheel used before they
  // are must not be lost. Their reads are held from the moment page 1 is shown until the input is in.
  for (const [name, input, end] of [
    ['End', (view) => view.press('End'), true],
    ['three Page Downs', async (view) => {
      for (let i = 0; i < 3; i++) await view.press('PageDown');
    }, false],
    ['the wheel', async (view) => {
      const box = await view.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 3000);
    }, false],
  ]) {
    it(`follows ${name} used while the other pages of a long file are still being read`, async () => {
      longSource ??= pdflatex(longPages());
      const otherId = (await engineRequest(harness, 'POST', '/v1/references', { title: `Long ${name}` })).paper.paper_id;
      await harness.pickPdfs([longSource]);
      const path = (await harness.invoke('library_store_pdf', { paperId: otherId, sourcePath: longSource })).path;
      await page.evaluate((file) => {
        const host = window.__OSKEL_TEST_HOST__;
        const invoke = (host.__unheld ??= host.invoke.bind(host));
        const hold = (window.__readHold = { on: false, held: 0 });
        const released = new Promise((resolve) => (window.__releaseHeld = resolve));
        host.invoke = async (command, args) => {
          if (hold.on && command === 'library_read_pdf_range' && args?.path === file) {
            hold.held++;
            await released;
          }
          return invoke(command, args);
        };
        // On as page 1's drawing reaches its canvas: before the other pages are asked for.
        const watch = new MutationObserver(() => {
          const canvas = document.querySelector(`.reader[data-reader-file="${file}"] [data-page-number="1"] canvas`);
          if ((canvas?.width ?? 0) === 0) return;
          hold.on = true;
          watch.disconnect();
        });
        watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['width'] });
      }, path);
      const view = reader(page, path);
      const scroll = view.locator('.pdfv-scroll');
      const counter = view.locator('.reader-page-count');
      let reached;
      try {
        await openReader(page, { filePath: path, title: `Long ${name}`, paperId: otherId });
        await waitFor(() => page.evaluate(() => window.__readHold.on), 'page 1 shown');
        await input(scroll);
        await waitFor(() => page.evaluate(() => window.__readHold.held > 0), 'the other pages asked for');
        assert.equal(await page.evaluate(() => window.__reader.root().querySelector('.pdfv-content').dataset.pageCount), '1', 'the other pages are not read yet');
        // The page the input leads to is the current one at once, though not read yet.
        await waitFor(async () => !/^Page 1 \//.test(await counter.textContent()), 'the counter to follow the input', 10_000);
        // WebKitGTK glides to the place a key leads to: the page reached is read once it is there.
        // Counted in frames, not only in time: a loaded machine can hold the glide's frames, and
        // the counter's, for longer than any pause.
        await page.evaluate(async () => {
          const scroll = window.__reader.scroll();
          const frame = () => new Promise((r) => requestAnimationFrame(r));
          let was = scroll.scrollTop;
          let since = performance.now();
          for (let still = 0; still < 6 || performance.now() - since < 300; ) {
            await frame();
            if (scroll.scrollTop === was) still++;
            else [was, since, still] = [scroll.scrollTop, performance.now(), 0];
          }
        });
        reached = Number(/^Page (\d+) \//.exec(await counter.textContent())[1]);
      } finally {
        await page.evaluate(() => window.__releaseHeld());
      }
      await waitFor(() => page.evaluate((n) => window.__reader.root()?.querySelector('.pdfv-content')?.dataset.pageCount === String(n), LONG_PAGES), 'every page read');
      // Once every page is read, at their real sizes (twice the first page's height), the view stays
      // where the input took it: at the same page, or at the end. That page is drawn there.
      const shown = end ? LONG_PAGES : reached;
      await waitFor(() => page.evaluate((n) => (window.__reader.box(n)?.querySelector('canvas')?.width ?? 0) > 0 && window.__reader.visible(window.__reader.box(n)), shown), `page ${shown} drawn in view`);
      await waitFor(async () => (await counter.textContent()) === `Page ${shown} / ${LONG_PAGES}`, `the counter to read page ${shown}`, 5_000).catch(async (error) => {
        throw new Error(`${error.message}; it reads "${await counter.textContent()}"`);
      });
      if (end) assert.ok(await page.evaluate((n) => window.__reader.scrolledTo(n), LONG_PAGES), 'at the end');
    });
  }

  for (const [name, busy] of [
    ['while its other pages are being read', false],
    ['while a find reads every page’s text and pages draw', true],
  ]) {
    it(`ends the work of a long document whose tab is closed ${name}: the next one is drawn, the closed one asks for nothing more, and nothing is logged`, async () => {
      longSource ??= pdflatex(longPages());
      const title = `Long closed ${busy ? 'finding' : 'reading'}`;
      const closingId = (await engineRequest(harness, 'POST', '/v1/references', { title })).paper.paper_id;
      await harness.pickPdfs([longSource]);
      const path = (await harness.invoke('library_store_pdf', { paperId: closingId, sourcePath: longSource })).path;
      // Every request each document sends the renderer's worker, with the time it was sent; from
      // before the page loads.
      const watchWorker = () => {
        const NativeWorker = window.Worker;
        const sent = (window.__workerSent = []);
        window.Worker = class extends NativeWorker {
          postMessage(message, ...rest) {
            if (message?.action) sent.push({ doc: message.sourceName, action: message.action, at: performance.now() });
            return super.postMessage(message, ...rest);
          }
        };
      };
      const { page: watched, errors: pageErrors, logged } = await openReady(browser, harness, server.url, watchWorker);
      try {
        // The document's range reads, each with its time; held once `hold.on`, until let go.
        await watched.evaluate(
          ({ file, busy }) => {
            const host = window.__OSKEL_TEST_HOST__;
            const invoke = host.invoke.bind(host);
            const hold = (window.__readHold = { on: false, held: 0, asked: [] });
            const released = new Promise((resolve) => (window.__releaseHeld = resolve));
            host.invoke = async (command, args) => {
              if (command === 'library_read_pdf_range' && args?.path === file) {
                hold.asked.push(performance.now());
                if (hold.on) {
                  hold.held++;
                  await released;
                }
              }
              return invoke(command, args);
            };
            if (busy) return;
            // On as page 1's drawing reaches its canvas: the other pages' reads wait.
            const watch = new MutationObserver(() => {
              if ((document.querySelector(`.reader[data-reader-file="${file}"] [data-page-number="1"] canvas`)?.width ?? 0) === 0) return;
              hold.on = true;
              watch.disconnect();
            });
            watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['width'] });
          },
          { file: path, busy },
        );
        await openReader(watched, { filePath: path, title, paperId: closingId });
        const view = reader(watched, path);
        if (busy) {
          await waitFor(() => watched.evaluate((n) => window.__reader.root()?.querySelector('.pdfv-content')?.dataset.pageCount === String(n), LONG_PAGES), 'every page read');
          await watched.evaluate(() => (window.__reader.scroll().scrollTop = window.__reader.scroll().scrollHeight / 2));
          const texts = () => watched.evaluate(() => window.__workerSent.filter((m) => m.action === 'GetTextContent').length);
          const layers = await texts();
          await view.getByRole('searchbox', { name: 'Search in document' }).fill('analysis');
          // Closed midway: pages read beyond the text layers, no count of matches yet.
          await waitFor(async () => (await texts()) > layers + 10, 'the find reading');
          assert.ok(!/\//.test(await view.locator('.reader-search-count').textContent()), 'the find is still reading when its reader is closed');
        } else {
          await waitFor(() => watched.evaluate(() => window.__readHold.held > 0), 'the other pages’ reads held');
        }
        const closedAt = await watched.evaluate(() => performance.now());
        await watched.getByRole('button', { name: `Close ${title}` }).click();
        await view.waitFor({ state: 'detached' });
        // The reads held are answered after the close; then another document is opened.
        await watched.evaluate(() => window.__releaseHeld());
        await openReader(watched, { filePath: stored, title: 'Twelve pages', paperId });
        await waitFor(() => watched.evaluate((file) => (document.querySelector(`.reader[data-reader-file="${file}"] [data-page-number="1"] canvas`)?.width ?? 0) > 0, stored), 'the next document’s page 1 drawn');
        // The closed document: the one that asked for the most pages.
        const closedDoc = await watched.evaluate(() => {
          const counts = new Map();
          for (const m of window.__workerSent) if (m.action === 'GetPage') counts.set(m.doc, (counts.get(m.doc) ?? 0) + 1);
          return [...counts].sort((a, b) => b[1] - a[1])[0][0];
        });
        const torn = await waitFor(() => watched.evaluate((doc) => window.__workerSent.find((m) => m.doc === doc && m.action === 'Terminate')?.at, closedDoc), 'the closed document torn down');
        assert.ok(torn > closedAt, 'torn down at the close, not before');
        // A moment for anything still running for it to show itself.
        await watched.evaluate(() => new Promise((r) => setTimeout(r, 1000)));
        const after = await watched.evaluate(
          ({ doc, at }) => ({
            requests: window.__workerSent.filter((m) => m.doc === doc && m.at > at).map((m) => m.action),
            reads: window.__readHold.asked.filter((t) => t > at).length,
          }),
          { doc: closedDoc, at: torn },
        );
        assert.deepEqual(after.requests, [], 'no request of the closed document reached the worker after it was torn down');
        assert.equal(after.reads, 0, 'no range of the closed document read after it was torn down');
        assert.deepEqual(logged, [], 'nothing warned of or logged as an error');
        assert.deepEqual(pageErrors.map(String), []);
      } finally {
        await watched.evaluate(() => window.__releaseHeld?.()).catch(() => {});
        await watched.close();
      }
    });
  }

  it('refuses a path outside the store', async () => {
    await openReader(page, { filePath: source, title: 'Outside' });
    await reader(page, source).getByRole('alert').filter({ hasText: "Couldn't open the PDF: path is outside the managed library store" }).waitFor();
    assert.equal(await reader(page, source).locator('.kit-side-panel-right').count(), 0, 'no paper, no right-hand panel');
  });

  it('translates page by page, one request at a time, and never shows a blank frame', async () => {
    const six = pdflatex(sixPages());
    await harness.pickPdfs([six]);
    const sixPath = (await harness.invoke('library_store_pdf', { paperId, sourcePath: six })).path;
    // Page 4 was translated before: the run must not ask for it again.
    await harness.invoke('library_translate_pdf', { path: sixPath, targetLang: 'ja', pages: [4] });
    await page.evaluate((held) => {
      const host = window.__OSKEL_TEST_HOST__;
      const invoke = host.invoke.bind(host);
      window.__translations = [];
      // The file's reads wait until the test lets them go: the view stays loading meanwhile.
      const reads = new Promise((resolve) => (window.__releaseReads = resolve));
      host.invoke = async (name, args) => {
        if (name.startsWith('library_') && name !== 'library_translate_pdf' && args?.path === held) await reads;
        if (name !== 'library_translate_pdf') return invoke(name, args);
        const call = { pages: args.pages, start: performance.now(), end: null };
        window.__translations.push(call);
        try {
          return await invoke(name, args);
        } finally {
          call.end = performance.now();
        }
      };
      // Every frame after the first translated page is shown must have a drawn page in view.
      window.__frames = { shown: false, blank: 0 };
      const watch = () => {
        const root = document.querySelector('.tab-body:not([hidden]) .reader[data-translated]');
        const scroll = root?.querySelector('.pdfv-scroll');
        const drawn = scroll && [...scroll.querySelectorAll('canvas.pdfv-canvas')].some((c) => c.width > 0 && window.__reader.visible(c));
        if (drawn) window.__frames.shown = true;
        else if (window.__frames.shown) window.__frames.blank++;
        if (!window.__frames.stop) requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    }, sixPath);
    await openReader(page, { filePath: sixPath, title: 'Six pages', paperId });
    // The Translate button stays where it is when the document comes in: a press made while it
    // loads lands on it.
    const translate = reader(page, sixPath).getByRole('button', { name: 'Translate' });
    const loading = await translate.boundingBox();
    assert.equal(await reader(page, sixPath).locator('[data-page-number]').count(), 0, 'the document is still loading');
    await page.evaluate(() => window.__releaseReads());
    await reader(page, sixPath).locator('[data-page-number="1"]').waitFor();
    assert.deepEqual(await translate.boundingBox(), loading, 'the Translate button stays where it was');
    await translate.click();
    // The languages' own names and their flags need fonts with those characters (the application's package brings them).
    for (const name of ['한국어', '日本語', '中文']) assert.deepEqual(await undrawnCharacters(page.getByRole('menuitem', { name }), [name]), [], name);
    await page.getByRole('menuitem', { name: '日本語' }).click();
    const view = reader(page, sixPath, true);
    await view.waitFor();
    const flag = page.locator('.tab-chip', { hasText: 'Six pages (ja)' }).locator('.tab-chip-flag');
    assert.equal(await flag.textContent(), '🇯🇵');
    assert.deepEqual(await undrawnCharacters(flag, ['🇯🇵', '🇰🇷', '🇨🇳', '🇬🇧', '🌐']), [], 'the flags are drawn');
    const status = view.locator('.reader-translation-status');
    await waitFor(async () => (await status.textContent()) === 'Translation failed', 'the run to end', 120_000);
    await page.waitForFunction(() => document.querySelector('.tab-body:not([hidden]) .reader[data-translated] .pdfv-content')?.dataset.pageCount === '5');
    await waitFor(() => page.evaluate(() => window.__frames.shown), 'a translated page drawn');
    const frames = await page.evaluate(() => ((window.__frames.stop = true), window.__frames));
    const calls = await page.evaluate(() => window.__translations);
    assert.deepEqual(calls.map((c) => c.pages), [[1], [2], [3], [5], [6]]);
    calls.slice(1).forEach((c, i) => assert.ok(c.start >= calls[i].end, `request ${i + 2} starts after request ${i + 1} answered`));
    assert.equal(await status.getAttribute('title'), 'translation failed on page 2');
    assert.equal(frames.blank, 0, 'no frame without a drawn page');
    // Document page 2 is original page 3: the second translated page carries its marker, and the
    // paper's highlight on page 3 is drawn there, not on document page 3 (original page 4).
    const secondPage = await waitFor(() => page.evaluate(() => document.querySelector('.tab-body:not([hidden]) .reader[data-translated] [data-page-number="2"] .pdfreader-textlayer')?.textContent), 'the text of page 2');
    assert.match(secondPage, /\[ja\].*marker3/);
    const highlighted = await page.evaluate(() => [...document.querySelectorAll('.tab-body:not([hidden]) .reader[data-translated] [data-user-highlights]')].map((l) => Number(l.dataset.userHighlights)));
    assert.deepEqual(highlighted, [2]);
    // Annotations are shown read-only here: no note editing, no deleting.
    await view.getByRole('button', { name: 'Notes' }).click();
    await view.locator('.reader-note').first().waitFor();
    assert.equal(await view.getByRole('button', { name: 'Delete annotation' }).count(), 0);
    assert.equal(await view.getByRole('button', { name: '+ Add note' }).count(), 0);
    await screenshot(page, 'reader-translated');
  });

  it('has thrown no page errors', () => assert.deepEqual(errors.map(String), []));
});

describe('PDF reader with the engine going down', () => {
  let server;
  let browser;
  let harness;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness({ env: { OSKEL_STANDIN_CRASH_ON: 'POST /v1/papers/*' } });
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('shows the placeholder, then drops it and shows the error in the Notes tab', async () => {
    const { page } = await openReady(browser, harness, server.url);
    const source = pdflatex(twelvePages());
    const paperId = (await engineRequest(harness, 'POST', '/v1/references', { title: 'Down' })).paper.paper_id;
    await harness.pickPdfs([source]);
    const stored = (await harness.invoke('library_store_pdf', { paperId, sourcePath: source })).path;
    await openReader(page, { filePath: stored, title: 'Down', paperId, page: 2 });
    const view = reader(page, stored);
    await view.getByRole('button', { name: 'Notes' }).click();
    await view.getByText('Select text in the PDF, then choose Highlight or Note.').waitFor();
    await page.evaluate(() => {
      window.__seen = [];
      new MutationObserver(() => {
        const pending = document.querySelectorAll('.reader-note-pending').length;
        const drawn = document.querySelectorAll('[data-annotation-id^="pending-annotation-"] .reader-user-highlight').length;
        // A placeholder offers no edit or delete: the engine has nothing to change yet.
        const actions = document.querySelectorAll('.reader-note-pending button:not(.reader-note-page):not(.reader-note-quote)').length;
        const last = window.__seen.at(-1);
        if (!last || last.pending !== pending || last.drawn !== drawn || last.actions !== actions) window.__seen.push({ pending, drawn, actions });
      }).observe(document.body, { subtree: true, childList: true });
    });
    const [heading] = popplerWords(source, 2);
    const line = await waitFor(() => page.evaluate(([top, bottom]) => window.__reader.lineEnds(2, top, bottom), [heading.yMin, heading.yMax]), 'the heading of page 2');
    await dragSelect(page, line.first, line.last);
    await page.getByRole('toolbar', { name: 'Selection' }).getByRole('button', { name: 'Highlight' }).click();
    const error = view.locator('.reader-notes-error');
    await error.waitFor({ timeout: 60_000 });
    assert.notEqual((await error.textContent()).trim(), '');
    const seen = await page.evaluate(() => window.__seen);
    assert.ok(seen.some((s) => s.pending === 1 && s.drawn > 0), `the placeholder was shown as a card and on the page: ${JSON.stringify(seen)}`);
    assert.ok(seen.every((s) => s.actions === 0), `the placeholder card offered an action: ${JSON.stringify(seen)}`);
    assert.deepEqual(seen.at(-1), { pending: 0, drawn: 0, actions: 0 });
    assert.equal(await view.locator('.reader-note').count(), 0);
    await screenshot(page, 'reader-engine-down');
  });
});
