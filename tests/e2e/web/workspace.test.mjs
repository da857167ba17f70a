// The manuscript workspace on a real folder: editing and saving, external changes, a compile with
// real TeX, the PDF preview and a SyncTeX jump back into an \input file.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { dragPanel, screenshot } from './harness.mjs';
import { focusedSegment as focusedSegmentOf, openWorkspace, waitFor } from './workspacePage.mjs';

const MAIN = String.raw`\documentclass{article}
\begin{document}
\section{Start}
Opening paragraph of the manuscript.
\input{sections/intro}
\end{document}
`;
const INTRO = String.raw`\section{Introduction}
The introduction explains the problem in plain words.

A second paragraph closes the introduction.
`;

describe('manuscript workspace on a real folder', () => {
  let ws;
  let page;
  let errors;
  let harness;
  let dir;
  const read = (rel) => ws.read(rel);
  const focusedSegment = () => focusedSegmentOf(page);
  const segmentEditor = (path) => page.locator(`[data-segment][data-path="${path}"] .cm-content`).first();
  /** Another program replaces words in intro.tex; the clean buffer follows once the window has the focus. */
  const introChangedOnDisk = async (from, to) => {
    ws.write('sections/intro.tex', read('sections/intro.tex').replace(from, to));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => (await segmentEditor('sections/intro.tex').innerText()).includes(to), 'the clean buffer follows the disk');
  };
  const typeAtEndOfIntro = async (text) => {
    await segmentEditor('sections/intro.tex').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(text);
  };

  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/intro.tex': INTRO } });
    ({ page, errors, harness, dir } = ws);
  });
  after(async () => {
    await ws?.close();
  });

  it('opens the folder, picks main.tex and assembles the \\input file into the manuscript', async () => {
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await segmentEditor('sections/intro.tex').waitFor();
    assert.match(await segmentEditor('sections/intro.tex').innerText(), /introduction explains/);
    assert.doesNotMatch(await page.locator('.ws-manuscript').innerText(), /\\input\{sections\/intro\}/);
  });

  it('undoes only what was typed: Ctrl+Z never brings back text the disk or the assembly replaced', async () => {
    const unsaved = page.locator('.ws-tab', { hasText: 'Manuscript' }).locator('.ws-dirty-dot');
    await introChangedOnDisk('closes the introduction', 'ends the introduction');
    await typeAtEndOfIntro(' Undone.');
    await unsaved.waitFor();
    for (let i = 0; i < 3; i++) await page.keyboard.press('Control+z');
    const shown = await segmentEditor('sections/intro.tex').innerText();
    assert.match(shown, /ends the introduction/);
    assert.doesNotMatch(shown, /closes the introduction|Undone/);
    await page.keyboard.press('Control+s');
    await unsaved.waitFor({ state: 'detached' });
    assert.match(read('sections/intro.tex'), /ends the introduction/, 'the save kept what the other program wrote');

    // A line being typed into an include stays in view until it names a file, and Ctrl+Z takes the typing back.
    const mainLine = (text) => page.locator('[data-segment][data-path="main.tex"] .cm-line', { hasText: text });
    const manuscript = () => page.locator('.ws-manuscript').innerText();
    await mainLine(String.raw`\section{Start}`).click();
    await page.keyboard.press('Home');
    await page.keyboard.type(String.raw`\input{`);
    await mainLine(String.raw`\input{\section{Start}`).waitFor();
    await waitFor(async () => {
      await page.keyboard.press('Control+z');
      return !(await manuscript()).includes(String.raw`\input{\section`);
    }, 'Ctrl+Z takes back the typed \\input{');
    assert.match(await manuscript(), /^\\section\{Start\}$/m);

    // Once the line names a file it turns into a hidden include as the caret leaves it; Ctrl+Z must not copy it in again.
    await mainLine(String.raw`\section{Start}`).click();
    await page.keyboard.press('Home');
    await page.keyboard.type(String.raw`\input{sections/intro}`);
    await mainLine(String.raw`\input{sections/intro}\section{Start}`).waitFor();
    await page.keyboard.press('ArrowDown');
    await waitFor(async () => !(await manuscript()).includes('Start}'), 'the line became an include');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+s');
    await unsaved.waitFor({ state: 'detached' });
    assert.equal(read('main.tex').split(String.raw`\section{Start}`).length - 1, 1, read('main.tex'));
    ws.write('main.tex', MAIN);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => (await manuscript()).includes('Start}'), 'main.tex as it was');
    assert.equal(await page.locator('[data-segment][data-path="sections/intro.tex"]').count(), 1);
    assert.equal(await unsaved.count(), 0);
  });

  it('shows "Find citations" only on the segment holding the focus', async () => {
    const bubbles = () => page.getByRole('button', { name: '✦ Find citations' });
    const selectLine = async (path, text) => {
      await page.locator(`[data-segment][data-path="${path}"] .cm-line`, { hasText: text }).click();
      await page.keyboard.press('Home');
      await page.keyboard.press('Shift+End');
    };
    await selectLine('main.tex', 'Opening paragraph');
    await bubbles().waitFor();
    assert.equal(await page.locator('[data-segment][data-path="main.tex"] .ws-find-citations').count(), 1);
    await segmentEditor('sections/intro.tex').click();
    await bubbles().waitFor({ state: 'detached' });
    await selectLine('sections/intro.tex', 'second paragraph');
    await bubbles().waitFor();
    assert.equal(await bubbles().count(), 1);
    assert.equal(await page.locator('[data-segment][data-path="sections/intro.tex"] .ws-find-citations').count(), 1);
    await page.keyboard.press('End');
  });

  it('marks the manuscript unsaved while an edit waits, and saves it with Ctrl+S to the disk', async () => {
    const unsaved = page.locator('.ws-tab', { hasText: 'Manuscript' }).locator('.ws-dirty-dot');
    assert.equal(await unsaved.count(), 0);
    await typeAtEndOfIntro('Typed in the browser.');
    await unsaved.waitFor();
    await page.keyboard.press('Control+s');
    await waitFor(() => read('sections/intro.tex').includes('Typed in the browser.'), 'the save reaches the disk');
    await unsaved.waitFor({ state: 'detached' });
    assert.match(read('main.tex'), /\\input\{sections\/intro\}/, 'the include line stays in main.tex');
  });

  it('saves an automatic version after the save', async () => {
    await waitFor(async () => (await harness.invoke('project_list_versions', { root: dir })).some((v) => v.kind === 'auto'), 'an automatic version', 15_000);
  });

  it('reloads a clean buffer after an external edit and raises the banner on a dirty one', async () => {
    await introChangedOnDisk('plain words', 'simple words');

    await typeAtEndOfIntro(' Unsaved.');
    ws.write('sections/intro.tex', read('sections/intro.tex') + '\nWritten by another program.\n');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.locator('[data-conflicts="yes"]').waitFor();
    await page.getByRole('alert').filter({ hasText: 'changed on disk' }).waitFor();
    await page.getByRole('button', { name: 'Keep my edits' }).click();
    await page.locator('[data-conflicts="no"]').waitFor();
    assert.match(await segmentEditor('sections/intro.tex').innerText(), /Unsaved\./);
  });

  it('compiles with an error that jumps to the \\input file and line', async () => {
    await segmentEditor('sections/intro.tex').click();
    await page.keyboard.press('Control+Home');
    await page.keyboard.press('End');
    await page.keyboard.type(String.raw` \undefinedmacro{x}`);
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    const issue = page.locator('.ws-status-issue');
    await issue.waitFor({ timeout: 120_000 });
    assert.match(await issue.innerText(), /sections\/intro\.tex:1 Undefined control sequence/);
    assert.match(read('sections/intro.tex'), /Unsaved\./, 'the compile saved the kept edits first');
    await page.getByRole('button', { name: 'Jump to source' }).first().waitFor();
    await page.locator('.ws-manuscript').click({ position: { x: 5, y: 5 } }); // move the focus away
    await issue.click();
    await waitFor(async () => (await focusedSegment())?.path === 'sections/intro.tex', 'the jump focuses the \\input file');
    assert.match((await focusedSegment()).line, /undefinedmacro/);
  });

  it('after the fix shows the PDF, saves a compile version, and a double-click jumps to the line', async () => {
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
    await page.keyboard.type(String.raw`\section{Introduction}`);
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    await page.locator('[data-testid="compiled-pdf"][data-pages="1"]').waitFor({ timeout: 120_000 });
    await waitFor(() => page.evaluate(() => (document.querySelector('.pdfv-canvas')?.width ?? 0) > 0), 'the page is drawn');
    await waitFor(async () => (await harness.invoke('project_list_versions', { root: dir })).some((v) => v.kind === 'compile'), 'a compile version');
    await screenshot(page, 'workspace-editor-and-pdf');

    const at = await page.evaluate((root) => window.oskel.project.synctexForward(root, 'main.tex', 'sections/intro.tex', 2), dir);
    assert.equal(at.page, 1, JSON.stringify(at));
    const pageBox = page.locator('[data-page-number="1"]');
    const box = await pageBox.boundingBox();
    // The page is fitted to the pane beside the source: points to pixels at its scale.
    const scale = box.width / Number(await pageBox.getAttribute('data-page-width'));
    const x = box.x + (at.hBp + 4) * scale;
    const y = box.y + (at.vBp - 3) * scale;
    await page.mouse.dblclick(x, y);
    await waitFor(async () => (await focusedSegment())?.path === 'sections/intro.tex', 'the double-click reveals the \\input file');
    assert.match((await focusedSegment()).line, /simple words/);

    // From the file's own tab the double-click goes back to the manuscript and reveals the line there.
    await page.getByRole('button', { name: 'Files', exact: true }).click();
    await page.locator('[role="treeitem"][data-path="sections"]').click();
    await page.locator('[role="treeitem"][data-path="sections/intro.tex"]').dblclick();
    await page.locator('.ws-tab.ws-on', { hasText: 'intro.tex' }).waitFor();
    await page.mouse.dblclick(x, y);
    await page.locator('.ws-tab.ws-on', { hasText: 'Manuscript' }).waitFor();
    await waitFor(async () => (await focusedSegment())?.path === 'sections/intro.tex', 'the double-click reveals the line in the manuscript');
    assert.match((await focusedSegment()).line, /simple words/);
    // The background rebuild after the compile's own save replaces the document in place.
    assert.equal(await page.locator('[data-testid="compiled-pdf"] [role="alert"]').count(), 0, 'the replaced PDF still renders');
    assert.deepEqual(errors.map(String), []);
  });

  it('the preview column resizes within its limits and the sidebar collapses to a strip', async () => {
    const column = page.locator('.ws-body .kit-side-panel-right');
    await column.waitFor();
    assert.equal(Math.round((await column.boundingBox()).width), 560);
    assert.equal(await dragPanel(page, column, 400), 380, 'narrowed to its minimum');
    // Widened as far as the row allows: the sidebar and 280 px for the source stay.
    const row = await page.locator('.ws-body').boundingBox();
    const sidebar = (await page.locator('.ws-body .kit-side-panel-left').boundingBox()).width;
    assert.equal(await dragPanel(page, column, -1200), Math.round(Math.min(1040, row.width - sidebar - 280)));

    await page.locator('.ws-body .kit-side-panel-left').getByRole('button', { name: 'Collapse' }).click();
    const strip = page.locator('.ws-body .kit-expand-strip-left');
    await strip.waitFor();
    await screenshot(page, 'workspace-sidebar-collapsed');
    await strip.getByRole('button', { name: 'Expand' }).click();
    await page.locator('.ws-body .kit-side-panel-left').waitFor();
    assert.equal(Math.round((await page.locator('.ws-body .kit-side-panel-left').boundingBox()).width), 240);
  });

  it('the sidebar shows its four view tabs whole beside the collapse button, at 240 px and at its least width', async () => {
    const sidebar = page.locator('.ws-body .kit-side-panel-left');
    /** Each tab's word, whether all of it shows, and what the pointer finds at the word's ends. */
    const tabs = () =>
      sidebar.evaluate((panel) => {
        const collapse = panel.querySelector('button[aria-label="Collapse"]').getBoundingClientRect();
        const edge = panel.getBoundingClientRect();
        return [...panel.querySelectorAll('.kit-segment')].map((tab) => {
          const range = document.createRange();
          range.selectNodeContents(tab);
          const word = range.getBoundingClientRect();
          const y = word.top + word.height / 2;
          const hit = (x) => document.elementFromPoint(x, y)?.closest('button') === tab;
          return {
            text: tab.textContent,
            whole: tab.scrollWidth <= tab.clientWidth && word.left >= tab.getBoundingClientRect().left && word.right <= tab.getBoundingClientRect().right,
            reachable: hit(word.left + 1) && hit(word.right - 1),
            clear: word.right <= collapse.left && word.right <= edge.right,
            readable: parseFloat(getComputedStyle(tab).fontSize) >= 10,
          };
        });
      });
    const expected = ['Outline', 'Files', 'Refs', 'Search'].map((text) => ({ text, whole: true, reachable: true, clear: true, readable: true }));
    assert.equal(Math.round((await sidebar.boundingBox()).width), 240);
    assert.deepEqual(await tabs(), expected, 'at 240 px');
    await screenshot(page, 'workspace-sidebar-tabs');
    assert.equal(await dragPanel(page, sidebar, -400), 176, 'narrowed to its minimum');
    assert.deepEqual(await tabs(), expected, 'at 176 px');
    await screenshot(page, 'workspace-sidebar-narrowest');
    await sidebar.getByRole('button', { name: 'Search', exact: true }).click();
    await page.getByRole('textbox', { name: 'Search project' }).waitFor();
    await sidebar.getByRole('button', { name: 'Outline', exact: true }).click();
  });
});

// An include line being typed stays text until the caret leaves it, then turns into its file's
// text; the typing goes on where the caret went, not in front of the include.
describe('an include typed into the manuscript', () => {
  let ws;
  before(async () => {
    ws = await openWorkspace({
      files: {
        'main.tex': String.raw`\documentclass{article}
\begin{document}
Opening paragraph of the manuscript.

\end{document}
`,
        'sections/methods.tex': 'The methods are plain.\n',
        'sections/extra.tex': 'An extra section.\n',
      },
    });
  });
  after(async () => ws?.close());

  it('keeps a typed include line as text until Enter, then goes on typing on the new line after it', async () => {
    const { page } = ws;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await page.locator('[data-segment][data-path="main.tex"] .cm-line', { hasText: 'Opening paragraph' }).click();
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowDown');
    // The editor closes the brace as "{" is typed, so the name matches a file before the "}" is typed.
    await page.keyboard.type(String.raw`\input{sections/methods}`);
    await page.locator('[data-segment][data-path="main.tex"] .cm-line', { hasText: String.raw`\input{sections/methods}` }).waitFor();
    await page.keyboard.press('Enter');
    await page.locator('[data-segment][data-path="sections/methods.tex"]').waitFor();
    await page.keyboard.type('Closing words.');
    await page.keyboard.press('Control+s');
    await waitFor(() => ws.read('main.tex').includes('Closing words.'), 'the typing after the include saved');
    assert.match(ws.read('main.tex'), /Opening paragraph of the manuscript\.\n\\input\{sections\/methods\}\nClosing words\.\n\\end\{document\}/);
    assert.equal(ws.read('sections/methods.tex'), 'The methods are plain.\n');

    // Left by a click into a later part, which the new include moves down the column: the click's
    // part keeps the caret and the typing.
    await page.locator('[data-segment][data-path="main.tex"] .cm-line', { hasText: 'Opening paragraph' }).click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type(String.raw`\input{sections/extra}`);
    await page.locator('[data-segment][data-path="main.tex"] .cm-line', { hasText: String.raw`\input{sections/extra}` }).waitFor();
    await page.locator('[data-segment][data-path="sections/methods.tex"] .cm-line', { hasText: 'The methods are plain.' }).click();
    await page.locator('[data-segment][data-path="sections/extra.tex"]').waitFor();
    await page.keyboard.press('End');
    await page.keyboard.type(' Clicked.');
    await page.keyboard.press('Control+s');
    // Each changed file is written by a save of its own, in no set order: wait for both.
    await waitFor(
      () => ws.read('sections/methods.tex').includes('Clicked.') && ws.read('main.tex').includes(String.raw`\input{sections/extra}`),
      'the typing in the clicked part and the new include saved',
    );
    assert.equal(ws.read('sections/methods.tex'), 'The methods are plain. Clicked.\n');
    assert.match(ws.read('main.tex'), /Opening paragraph of the manuscript\.\n\\input\{sections\/extra\}\n\\input\{sections\/methods\}\nClosing words\.\n/);
    assert.deepEqual(ws.errors.map(String), []);
  });
});

describe('saving before the page goes, when a file changed on disk since it was read', () => {
  const MAIN_TEXT = String.raw`\documentclass{article}
\begin{document}
Opening paragraph of the manuscript.
\end{document}
`;
  const THEIRS = MAIN_TEXT.replace('Opening paragraph', 'Another program wrote this paragraph');
  let ws;
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN_TEXT } });
  });
  after(async () => ws?.close());

  it('the question\'s Save leaves the changed file and says why; a save nobody answers sets the edits aside beside it', async () => {
    const { page } = ws;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await page.locator('[data-segment][data-path="main.tex"] .cm-line', { hasText: 'Opening paragraph' }).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' Typed and not saved.');
    await page.locator('.ws-tab', { hasText: 'Manuscript' }).locator('.ws-dirty-dot').waitFor();
    // Written by another program, with no focus or change event: the page has not looked yet.
    ws.write('main.tex', THEIRS);

    const asked = await page.evaluate(async () => {
      const u = window.__OSKEL_UNSAVED__;
      return { prepared: await u.prepare(), saved: await u.saveAll() };
    });
    assert.deepEqual(asked.prepared, { unsaved: ['main.tex'] });
    assert.deepEqual(asked.saved, {
      failed: ['main.tex changed on disk while it had unsaved edits. Choose “Load disk version” or “Keep my edits” in the editor, then save.'],
      notes: [],
    });
    assert.equal(ws.read('main.tex'), THEIRS, 'the Save wrote over the other program\'s text');
    await page.locator('[data-conflicts="yes"]').waitFor();

    // The second terminate signal's save: nobody to ask, nothing written over, nothing lost.
    const forced = await page.evaluate(async () => {
      const u = window.__OSKEL_UNSAVED__;
      await u.prepare();
      return u.saveAll({ unattended: true });
    });
    assert.deepEqual(forced, { failed: [], notes: ['main.tex changed on disk: its unsaved edits were written to main.tex.unsaved'] });
    assert.equal(ws.read('main.tex'), THEIRS);
    assert.equal(ws.read('main.tex.unsaved'), MAIN_TEXT.replace('manuscript.', 'manuscript. Typed and not saved.'));
    assert.deepEqual(await page.evaluate(() => window.__OSKEL_UNSAVED__.prepare()), { unsaved: [] });
  });
});
