// Project search on the real native command: one call per pause in typing, late replies of
// older queries dropped, and a match opening its file at the match wherever the file is.
// Find (Ctrl+F) in the assembled manuscript: one find over every segment, in document order.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { focusedEditor, focusedSegment, openWorkspace, selectedText, settle, waitFor } from './workspacePage.mjs';

const FILES = {
  'main.tex': '\\documentclass{article}\n\\begin{document}\nThe main file holds a needle too.\n\\input{sections/intro}\n\\end{document}\n',
  'sections/intro.tex': '\\section{Introduction}\n    Indented: the needle of the introduction.\n',
  'notes/later.tex': 'First line.\nSecond line.\nThird line.\nOnly here: needle, never opened before.\n',
};

// Replies to the query "slowquery" wait until the test lets them go.
function holdSlowSearches(page) {
  return page.addInitScript(() => {
    const host = window.__OSKEL_TEST_HOST__;
    const invoke = host.invoke.bind(host);
    let release;
    window.__releaseSlow = new Promise((r) => (release = r));
    window.__letSlowGo = () => release();
    host.invoke = async (name, args) => {
      const reply = invoke(name, args);
      if (name === 'project_search' && args?.query === 'slowquery') await window.__releaseSlow;
      return reply;
    };
  });
}

describe('project search', () => {
  let ws;
  let page;
  const field = () => page.getByRole('textbox', { name: 'Search project' });
  const status = () => page.locator('.ws-search-status');
  const match = (path) => page.locator('.ws-search-results > div', { has: page.locator('.ws-search-file', { hasText: path.split('/').pop() }) }).locator('.ws-search-match');

  before(async () => {
    ws = await openWorkspace({ files: FILES, beforeLoad: holdSlowSearches });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Search', exact: true }).click();
    await field().waitFor();
  });
  after(async () => ws?.close());

  it('searches once after the typing stops and lists every match', async () => {
    assert.equal(await field().evaluate((el) => el === document.activeElement), true, 'the field has the focus');
    await field().pressSequentially('needle');
    await waitFor(async () => (await status().innerText()) === '3 results in 3 files', 'the results');
    assert.equal(await ws.calls('project_search'), 1);
    const row = match('sections/intro.tex');
    assert.equal(await row.locator('mark').innerText(), 'needle');
    assert.match(await row.innerText(), /^2\s+Indented: the needle/);
    assert.equal(await row.getAttribute('title'), 'Line 2');
  });

  it('drops the late reply of an older query', async () => {
    await field().fill('slowquery');
    await waitFor(async () => (await ws.calls('project_search')) === 2, 'the slow search call');
    await field().fill('needle');
    await waitFor(async () => (await ws.calls('project_search')) === 3 && (await status().innerText()) === '3 results in 3 files', 'the newer results');
    await page.evaluate(() => window.__letSlowGo());
    await settle(page);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(await status().innerText(), '3 results in 3 files');
    assert.equal(await match('main.tex').count(), 1);
  });

  it('opens a match in the main file at the match, in the manuscript', async () => {
    await match('main.tex').click();
    await waitFor(async () => (await focusedSegment(page))?.path === 'main.tex' && (await selectedText(page)) === 'needle', 'the match selected in the manuscript');
    assert.match((await focusedSegment(page)).line, /holds a needle too/);
  });

  it('opens a match of an \\input file in its own tab at the match', async () => {
    await match('sections/intro.tex').click();
    await page.locator('.ws-tab.ws-on', { hasText: 'intro.tex' }).waitFor();
    await waitFor(async () => (await focusedEditor(page)) === 'sections/intro.tex' && (await selectedText(page)) === 'needle', 'the match selected in intro.tex');
  });

  it('opens a match of a file not loaded yet once its text has arrived', async () => {
    assert.equal(await page.locator('.ws-tab', { hasText: 'later.tex' }).count(), 0);
    await match('notes/later.tex').click();
    await page.locator('.ws-tab.ws-on', { hasText: 'later.tex' }).waitFor();
    await waitFor(async () => (await focusedEditor(page)) === 'notes/later.tex' && (await selectedText(page)) === 'needle', 'the match selected in later.tex');
    assert.match(await page.locator('.ws-editor-pane .cm-activeLine').innerText(), /^Only here: needle/);
    assert.deepEqual(ws.errors.map(String), []);
  });
});

const filler = (what, n) => Array.from({ length: n }, (_, i) => `Filler line ${i + 1} of ${what}.`).join('\n');
const MANUSCRIPT = {
  'main.tex': String.raw`\documentclass{article}
\begin{document}
Opening words, no wombat yet.
\input{sections/intro}
Between the files: a wombat sleeps.
\input{sections/method}
\end{document}
`,
  'sections/intro.tex': `\\section{Introduction}\n${filler('the introduction', 60)}\nThe first quokka smiles.\n${filler('the introduction', 20)}\n`,
  'sections/method.tex': `\\section{Method}\n${filler('the method', 60)}\nA second quokka hops.\n`,
};

describe('find in the manuscript', () => {
  let ws;
  let page;
  const segment = (path, nth = 0) => page.locator(`[data-segment][data-path="${path}"] .cm-content`).nth(nth);
  /** The match the find shows: its segment, its line, and whether the find box beside it has the focus. */
  const shown = () =>
    page.evaluate(() => {
      const column = document.querySelector('.ws-manuscript');
      const marks = column.querySelectorAll('.cm-searchMatch-selected');
      if (marks.length !== 1) return { marks: marks.length };
      const mark = marks[0];
      const seg = mark.closest('[data-segment]');
      const box = mark.getBoundingClientRect();
      const view = column.getBoundingClientRect();
      const active = document.activeElement;
      return {
        segment: Number(seg.getAttribute('data-segment')),
        path: seg.getAttribute('data-path'),
        text: mark.textContent,
        line: mark.closest('.cm-line').textContent,
        inView: box.top >= view.top && box.bottom <= view.bottom,
        panels: column.querySelectorAll('.cm-search').length,
        findFocused: active?.matches('.cm-search input[name="search"]') && active.closest('[data-segment]') === seg,
      };
    });
  const expectMatch = async (want, what) => {
    let last;
    const ok = async () => {
      last = await shown();
      return last.path === want.path && last.segment === want.segment && last.line === want.line && last.inView;
    };
    await waitFor(ok, what).catch((error) => {
      throw new Error(`${error.message}; shown: ${JSON.stringify(last)}`);
    });
    assert.equal(last.panels, 1, 'one find box in the manuscript');
    return last;
  };
  const INTRO = { path: 'sections/intro.tex', segment: 1, line: 'The first quokka smiles.' };
  const METHOD = { path: 'sections/method.tex', segment: 3, line: 'A second quokka hops.' };

  before(async () => {
    ws = await openWorkspace({ files: MANUSCRIPT });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await segment('sections/method.tex').waitFor();
  });
  after(async () => ws?.close());

  it('goes from main.tex to a word only in the included files, and on across segments with Enter', async () => {
    await segment('main.tex').click();
    await page.keyboard.press('Control+Home');
    assert.equal((await focusedSegment(page))?.path, 'main.tex');
    await page.keyboard.press('Control+f');
    await page.locator('.ws-manuscript .cm-search input[name="search"]').waitFor();
    await page.keyboard.type('quokka');
    await page.keyboard.press('Enter');
    assert.equal((await expectMatch(INTRO, 'the match in intro.tex')).findFocused, true, 'the find box follows the match and keeps the focus');
    await page.keyboard.press('Enter');
    assert.equal((await expectMatch(METHOD, 'the next match, in method.tex')).text, 'quokka');
    await page.keyboard.press('Enter');
    await expectMatch(INTRO, 'past the last match, back to the first');
    await page.keyboard.press('Shift+Enter');
    assert.equal((await expectMatch(METHOD, 'back before the first match, to the last')).findFocused, true);
    assert.deepEqual(ws.errors.map(String), []);
  });

  it('leaves the match selected on Escape, and F3 from the text goes on to the next segment', async () => {
    await page.keyboard.press('Escape');
    await waitFor(async () => (await focusedSegment(page))?.path === 'sections/method.tex' && (await selectedText(page)) === 'quokka', 'the match selected in method.tex');
    assert.equal(await page.locator('.ws-manuscript .cm-search').count(), 0);
    await page.keyboard.press('F3');
    await waitFor(async () => (await focusedSegment(page))?.path === 'sections/intro.tex' && (await selectedText(page)) === 'quokka', 'the next match, in intro.tex, from the text');
    assert.equal((await focusedSegment(page)).line, INTRO.line);
  });

  it('finds in main.tex after and before an include, with the find box\'s own buttons', async () => {
    await page.keyboard.press('Control+f');
    const field = page.locator('.ws-manuscript .cm-search input[name="search"]');
    await waitFor(async () => (await field.count()) === 1 && (await field.inputValue()) === 'quokka', 'the find box seeded with the selection');
    await page.keyboard.type('wombat');
    await page.keyboard.press('Enter');
    const after = { path: 'main.tex', segment: 2, line: 'Between the files: a wombat sleeps.' };
    await expectMatch(after, 'the match in main.tex after the include');
    // The find box's own buttons, with the mouse.
    const button = (name) => page.locator(`.ws-manuscript .cm-search button[name="${name}"]`);
    const before = { path: 'main.tex', segment: 0, line: 'Opening words, no wombat yet.' };
    // A press keeps the focus in the field: a focused button of the pinned panel may be scrolled
    // to between press and release, and the release then lands on another control.
    const box = await button('next').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'search');
    await page.mouse.up();
    await expectMatch(before, 'the next button wrapping to main.tex before the include');
    await button('prev').click();
    assert.equal((await expectMatch(after, 'the previous button going back')).findFocused, true);
    // From the keyboard too: Tab from the field reaches "next", Space presses it.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'next');
    await page.keyboard.press('Space');
    await expectMatch(before, 'the next button from the keyboard');
    assert.equal(ws.read('main.tex'), MANUSCRIPT['main.tex'], 'finding changes no file');
    assert.deepEqual(ws.errors.map(String), []);
  });
});
