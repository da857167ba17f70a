// Project search on the real native command: one call per pause in typing, late replies of
// older queries dropped, and a match opening its file at the match wherever the file is; the
// results follow the files when a restore or a write changes them on disk.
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

const CHAPTER = (before) => `\\section{Introduction}\n${filler('the chapter', before)}\nThe needle sits here.\n`;

describe('project search after the files change on disk', () => {
  let ws;
  let page;
  const field = () => page.getByRole('textbox', { name: 'Search project' });
  const status = () => page.locator('.ws-search-status');
  const matchRow = () => page.locator('.ws-search-match');
  const shownLines = () => matchRow().evaluateAll((rows) => rows.map((r) => r.getAttribute('title')));
  /** The one match once the results show it on `line`; then it opens there, selected. */
  const expectMatchAt = async (line, what) => {
    await waitFor(async () => (await status().innerText()) === '1 result in 1 file' && (await shownLines()).join() === `Line ${line}`, what).catch(async (error) => {
      throw new Error(`${error.message}; shown: ${JSON.stringify({ status: await status().innerText(), lines: await shownLines() })}`);
    });
    await matchRow().click();
    await page.locator('.ws-tab.ws-on', { hasText: 'intro.tex' }).waitFor();
    await waitFor(async () => (await focusedEditor(page)) === 'sections/intro.tex' && (await selectedText(page)) === 'needle', `${what}: the match selected`);
    const active = page.locator('.ws-editor-pane .cm-activeLine');
    assert.equal(await active.innerText(), 'The needle sits here.', `${what}: the editor on the match's line`);
  };

  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': '\\documentclass{article}\n\\begin{document}\n\\input{sections/intro}\n\\end{document}\n', 'sections/intro.tex': CHAPTER(2) } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Short chapter' });
    ws.write('sections/intro.tex', CHAPTER(40));
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Long chapter' });
    await page.reload();
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Search', exact: true }).click();
    await field().fill('needle');
    await expectMatchAt(42, 'the match in the long chapter');
  });
  after(async () => ws?.close());

  it('shows the restored lines after a restore, and a match opens at its line', async () => {
    await page.getByRole('button', { name: 'Version history' }).click();
    await page.locator('.vh-row', { hasText: 'Short chapter' }).click();
    await page.getByRole('button', { name: 'Restore this version' }).click();
    const dialog = page.getByRole('dialog', { name: 'Restore version' });
    await dialog.getByRole('button', { name: 'Restore', exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: 30_000 });
    await waitFor(async () => ws.read('sections/intro.tex') === CHAPTER(2), 'the restore on disk');
    await page.getByRole('button', { name: 'Close version' }).click();
    await expectMatchAt(4, 'the match in the restored chapter');
  });

  // Changes the workspace hears of from the native side: a write through the app (the agent's,
  // a save) and a live session writing its shared text.
  for (const [command, before] of [
    ['project_write', 20],
    ['project_write_session_file', 9],
  ]) {
    it(`shows the new lines after ${command} changes the file`, async () => {
      await ws.harness.invoke(command, { root: ws.dir, relPath: 'sections/intro.tex', content: CHAPTER(before) });
      await expectMatchAt(before + 2, `the match after ${command}`);
    });
  }

  it('keeps a folded file folded when the results are refreshed', async () => {
    const searches = await ws.calls('project_search');
    await page.locator('.ws-search-file', { hasText: 'intro.tex' }).click();
    await matchRow().waitFor({ state: 'detached' });
    await ws.harness.invoke('project_write', { root: ws.dir, relPath: 'sections/intro.tex', content: CHAPTER(30) });
    await waitFor(async () => (await ws.calls('project_search')) > searches && (await status().innerText()) === '1 result in 1 file', 'the refreshed results');
    assert.equal(await matchRow().count(), 0, 'the file still folded');
    await page.locator('.ws-search-file', { hasText: 'intro.tex' }).click();
    await expectMatchAt(32, 'the match after unfolding');
  });

  it('a row pressed while the rerun after a change waits opens nothing, then the new row opens at the new line', async () => {
    await ws.harness.invoke('project_write', { root: ws.dir, relPath: 'sections/intro.tex', content: CHAPTER(30) });
    await expectMatchAt(32, 'the match before the change');
    await field().focus();
    // The press lands in the 220 ms between the change and the rerun: as soon as the results
    // say "Searching…", still showing the old row.
    await page.evaluate(() => {
      window.__stalePress = new Promise((resolve) => {
        const status = document.querySelector('.ws-search-status');
        const seen = new MutationObserver(() => {
          if (status.textContent !== 'Searching…') return;
          seen.disconnect();
          const row = document.querySelector('.ws-search-match');
          row.click();
          resolve({ line: row.title, disabled: row.getAttribute('aria-disabled'), stale: row.closest('.ws-search-stale') !== null });
        });
        seen.observe(status, { childList: true, characterData: true, subtree: true });
      });
    });
    await ws.harness.invoke('project_write', { root: ws.dir, relPath: 'sections/intro.tex', content: CHAPTER(60) });
    assert.deepEqual(await page.evaluate(() => window.__stalePress), { line: 'Line 32', disabled: 'true', stale: true }, 'the old row shown as stale and unavailable');
    await waitFor(async () => (await shownLines()).join() === 'Line 62', 'the rerun');
    assert.equal(await field().evaluate((el) => el === document.activeElement), true, 'the stale row opened no editor');
    assert.equal(await page.locator('.ws-search-stale').count(), 0);
    await expectMatchAt(62, 'the match after the rerun');
  });

  it('raises no page errors', () => assert.deepEqual(ws.errors.map(String), []));
});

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

const REPLACING = {
  'main.tex': String.raw`\documentclass{article}
\begin{document}
A wombat opens.
\input{sections/intro}
A wombat closes, one more wombat.
\end{document}
`,
  'sections/intro.tex': '\\section{Introduction}\nThe intro wombat meets another wombat.\n',
};

describe('replace and select across the manuscript', () => {
  let ws;
  let page;
  const segment = (path, nth = 0) => page.locator(`[data-segment][data-path="${path}"] .cm-content`).nth(nth);
  const field = (name) => page.locator(`.ws-manuscript .cm-search input[name="${name}"]`);
  const button = (name) => page.locator(`.ws-manuscript .cm-search button[name="${name}"]`);
  /** Per segment: its text, the find's match marks, the selected ones, and the drawn selections. */
  const parts = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('.ws-manuscript [data-segment]')].map((seg) => ({
        path: seg.getAttribute('data-path'),
        text: [...seg.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\n'),
        marks: seg.querySelectorAll('.cm-searchMatch').length,
        selected: [...seg.querySelectorAll('.cm-searchMatch-selected')].map((m) => m.textContent),
        drawn: seg.querySelectorAll('.cm-selectionBackground').length,
      })),
    );
  const expectParts = async (check, what) => {
    let last;
    await waitFor(async () => check((last = await parts())), what).catch((error) => {
      throw new Error(`${error.message}; parts: ${JSON.stringify(last, null, 1)}`);
    });
    return last;
  };
  const marksOf = (all) => all.map((p) => p.marks);
  const selectedOf = (all) => all.map((p) => p.selected.length);

  before(async () => {
    ws = await openWorkspace({ files: REPLACING });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    // The included file's part comes once its file is read, which may be after main.tex's two.
    await expectParts((all) => all.map((p) => p.path).join(' ') === 'main.tex sections/intro.tex main.tex', 'the three parts of the manuscript');
  });
  after(async () => ws?.close());

  it('highlights the matches in every part while the find box is open, and leaves one selection drawn', async () => {
    // A selection in main.tex first: moving to a match in another part must not leave it drawn.
    await segment('main.tex').click();
    await page.keyboard.press('Control+Home');
    await page.keyboard.press('Shift+End');
    assert.equal(await selectedText(page), '\\documentclass{article}');
    await page.keyboard.press('Control+f');
    await field('search').waitFor();
    await page.keyboard.type('wombat');
    await expectParts((all) => marksOf(all).join() === '1,2,2', 'every match of every part highlighted');
    await page.keyboard.press('Enter');
    await expectParts((all) => selectedOf(all).join() === '1,0,0' && all[0].drawn === 1, 'the first match, in main.tex');
    await page.keyboard.press('Enter');
    const all = await expectParts((all) => selectedOf(all).join() === '0,1,0', 'the next match, in intro.tex');
    assert.deepEqual(
      all.map((p) => p.drawn),
      [0, 1, 0],
      'the match left behind in main.tex is no longer drawn as selected',
    );
    assert.deepEqual(marksOf(all), [1, 2, 2], 'the highlights stay while the box is open');
    await page.keyboard.press('Escape');
    await expectParts((all) => marksOf(all).join() === '0,0,0', 'no highlight once the find box is closed');
    await page.keyboard.press('Control+f');
    await expectParts((all) => marksOf(all).join() === '1,2,2', 'the highlights back with the box');
  });

  it('replaces the current match and goes on to the next one, in the next part', async () => {
    // The box is in intro.tex, on its first match.
    await field('replace').fill('quokka');
    await field('replace').press('Enter');
    let all = await expectParts((all) => all[1].text.includes('The intro quokka meets another wombat.') && selectedOf(all).join() === '0,1,0', 'the second match of intro.tex');
    await field('replace').press('Enter');
    all = await expectParts((all) => selectedOf(all).join() === '0,0,1' && all[2].selected[0] === 'wombat', 'on past the part, into main.tex after the include');
    assert.equal(all[1].text, '\\section{Introduction}\nThe intro quokka meets another quokka.\n');
    assert.equal(all[2].text.split('\n')[0], 'A wombat closes, one more wombat.', 'nothing replaced beyond the match');
    assert.equal(all[0].text.split('\n')[2], 'A wombat opens.');
    assert.equal(ws.read('sections/intro.tex'), REPLACING['sections/intro.tex'], 'no file written before a save');
    await page.locator('.ws-tab', { hasText: 'Manuscript' }).locator('.ws-dirty-dot').waitFor();
  });

  it('replaces every match in every part, each in its own file, and Ctrl+Z undoes in its own part', async () => {
    await field('replace').fill('koala');
    await button('replaceAll').click();
    let all = await expectParts((all) => all.every((p) => !p.text.includes('wombat')), 'no wombat left in any part');
    assert.equal(all[0].text.split('\n')[2], 'A koala opens.');
    assert.equal(all[2].text.split('\n')[0], 'A koala closes, one more koala.');
    await page.keyboard.press('Control+s');
    const replacedMain = REPLACING['main.tex'].replaceAll('wombat', 'koala');
    await waitFor(async () => ws.read('main.tex') === replacedMain, 'main.tex saved with the replacements before and after the include');
    // The files are written one after another: intro.tex may land after main.tex.
    await waitFor(async () => ws.read('sections/intro.tex') === '\\section{Introduction}\nThe intro quokka meets another quokka.\n', 'intro.tex saved with the replacements of the previous test');
    await waitFor(async () => (await page.locator('.ws-tab', { hasText: 'Manuscript' }).locator('.ws-dirty-dot').count()) === 0, 'nothing left unsaved');

    // Undo in the part of main.tex after the include: only that part comes back.
    await segment('main.tex', 1).click();
    await page.keyboard.press('Control+z');
    all = await expectParts((all) => all[2].text.startsWith('A wombat closes, one more wombat.'), 'the part after the include back as it was');
    assert.equal(all[0].text.split('\n')[2], 'A koala opens.', 'the part before the include keeps its replacement');
    assert.equal(all[1].text, '\\section{Introduction}\nThe intro quokka meets another quokka.\n', 'intro.tex had nothing for replace all to undo');
    await page.keyboard.press('Control+s');
    await waitFor(async () => ws.read('main.tex') === REPLACING['main.tex'].replace('A wombat opens.', 'A koala opens.'), 'main.tex saved with only its first part replaced');
    assert.equal(ws.read('sections/intro.tex'), '\\section{Introduction}\nThe intro quokka meets another quokka.\n');
    assert.deepEqual(ws.errors.map(String), []);
  });

  it('"all" selects every match in every part, and the next step leaves one', async () => {
    await segment('sections/intro.tex').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Control+f');
    await field('search').fill('quokka');
    await button('select').click();
    let all = await expectParts((all) => selectedOf(all).join() === '0,2,0', 'both matches of intro.tex selected');
    // Only in main.tex after the include: the selections of intro.tex go.
    await field('search').fill('one');
    await button('select').click();
    all = await expectParts((all) => selectedOf(all).join() === '0,0,1' && all[1].drawn === 0, 'the match after the include, the selections of intro.tex gone');
    await field('search').fill('o');
    await button('select').click();
    all = await expectParts((all) => all.every((p) => p.selected.length === p.marks && p.marks > 1), 'every "o" of every part selected');
    await button('next').click();
    await expectParts((all) => selectedOf(all).reduce((a, b) => a + b) === 1 && all.reduce((n, p) => n + p.drawn, 0) === 1, 'one selection left after the next step');
  });
});
