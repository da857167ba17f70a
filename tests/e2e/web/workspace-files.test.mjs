// The workspace's folder on the real native commands: file tree operations with unsaved edits
// open, the choice of the main TeX file, a files header that keeps the tree in place while the
// folder is indexed, a folder that goes away and comes back, a chapter that does, and a chapter that
// inputs a file by its path from the project's folder.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { screenshot } from './harness.mjs';
import { openWorkspace, settle, waitFor } from './workspacePage.mjs';

const MAIN = String.raw`\documentclass{article}
\begin{document}
\input{sections/a}
\end{document}
`;

const tree = (page) => page.locator('.ws-tree');
const row = (page, path) => page.locator(`[role="treeitem"][data-path="${path}"]`);
const tab = (page, title) => page.locator('.ws-tab', { hasText: title });
const menuItem = (page, name) => page.getByRole('menu', { name: 'File actions' }).getByRole('menuitem', { name });
const editor = (page) => page.locator('.ws-editor-pane .cm-content');

async function showFiles(page) {
  await page.getByRole('button', { name: 'Files', exact: true }).click();
  await tree(page).waitFor();
}

/** The context menu of the tree's empty area, below its last row. */
async function openAreaMenu(page) {
  const box = await tree(page).boundingBox();
  await page.mouse.click(box.x + 20, box.y + box.height - 5, { button: 'right' });
}

/** Types into the tree's name field and commits it. */
async function commitName(page, text, { replace = true } = {}) {
  const input = page.locator('.ws-tree-input');
  await input.waitFor();
  if (replace) await input.press('Control+a');
  await input.pressSequentially(text);
  await input.press('Enter');
}

describe('file tree operations with unsaved edits open', () => {
  let ws;
  let page;
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/a.tex': 'Section text.\n', 'notes.tex': 'Notes line one.\n' } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await showFiles(page);
  });
  after(async () => ws?.close());

  it('creates a file that opens as a preview, and reports a name that exists', async () => {
    await row(page, 'notes.tex').click();
    await tab(page, 'notes.tex').waitFor();
    await editor(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('Unsaved note.');
    await tab(page, 'notes.tex').locator('.ws-dirty-dot').waitFor();

    await openAreaMenu(page);
    await menuItem(page, 'New File').click();
    await commitName(page, 'extra.tex');
    await waitFor(() => ws.exists('extra.tex'), 'extra.tex on disk');
    await page.locator('.ws-tab.ws-on.ws-preview', { hasText: 'extra.tex' }).waitFor();
    assert.equal(await tab(page, 'notes.tex').locator('.ws-dirty-dot').count(), 1, 'the edited tab stays, still unsaved');

    await openAreaMenu(page);
    await menuItem(page, 'New File').click();
    await commitName(page, 'notes.tex');
    const toast = page.locator('.ws-tree-toast-error');
    await toast.waitFor();
    assert.match(await toast.innerText(), /exist/i);
    assert.equal(await page.locator('.ws-tree-input').count(), 1, 'the name field stays for another try');
    await page.keyboard.press('Escape');
    await page.locator('.ws-tree-input').waitFor({ state: 'detached' });
  });

  it('renames a file with unsaved edits: its tab and edits follow it, and saving writes the new file', async () => {
    await row(page, 'notes.tex').click({ button: 'right' });
    await menuItem(page, 'Rename').click();
    const input = page.locator('.ws-tree-input');
    await input.waitFor();
    assert.equal(await input.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd)), 'notes', 'the name without its extension is selected');
    await commitName(page, 'renamed', { replace: false });
    await waitFor(() => ws.exists('renamed.tex') && !ws.exists('notes.tex'), 'the rename on disk');
    assert.equal(ws.read('renamed.tex'), 'Notes line one.\n');
    await tab(page, 'renamed.tex').waitFor();
    assert.equal(await tab(page, 'notes.tex').count(), 0);
    await tab(page, 'renamed.tex').click();
    assert.match(await editor(page).innerText(), /Unsaved note\./);
    await editor(page).click();
    await page.keyboard.press('Control+s');
    await waitFor(() => ws.read('renamed.tex').includes('Unsaved note.'), 'the save under the new name');
  });

  it('trashes a file with unsaved edits: the tab keeps them and saving writes the file back', async () => {
    // Its preview tab went when another tab was activated; the tree opens it again.
    await row(page, 'extra.tex').click();
    await page.locator('.ws-tab.ws-on', { hasText: 'extra.tex' }).waitFor();
    await editor(page).click();
    await page.keyboard.type('Draft kept after the trash.');
    await row(page, 'extra.tex').click({ button: 'right' });
    await menuItem(page, 'Delete').click();
    await page.locator('.ws-tree-toast', { hasText: 'Moved “extra.tex” to Trash' }).waitFor();
    await waitFor(() => !ws.exists('extra.tex'), 'the file gone from the folder');
    await row(page, 'extra.tex').waitFor({ state: 'detached' });
    await tab(page, 'extra.tex').locator('.ws-dirty-dot').waitFor();
    await editor(page).click();
    await page.keyboard.press('Control+s');
    await waitFor(() => ws.exists('extra.tex') && ws.read('extra.tex') === 'Draft kept after the trash.', 'the save writing it back');
    // The file back in the tree moves the rows below it: the next row is pressed once it has.
    await row(page, 'extra.tex').waitFor();

    // A clean file's tab closes with the file.
    await row(page, 'renamed.tex').click({ button: 'right' });
    await menuItem(page, 'Delete').click();
    await tab(page, 'renamed.tex').waitFor({ state: 'detached' });
    assert.deepEqual(ws.errors.map(String), []);
  });

  it('offers the file manager by its Linux name', async () => {
    await row(page, 'main.tex').click({ button: 'right' });
    assert.deepEqual(await page.getByRole('menu', { name: 'File actions' }).getByRole('menuitem').allInnerTexts(), ['Rename', 'Copy Relative Path', 'Reveal in Files', 'Delete']);
    await page.keyboard.press('Escape');
    await page.getByRole('menu', { name: 'File actions' }).waitFor({ state: 'detached' });
  });
});

describe('the main TeX file', () => {
  let ws;
  let page;
  const compileButton = () => page.getByRole('button', { name: 'Compile', exact: true });
  before(async () => {
    const doc = (name) => `\\documentclass{article}\n\\begin{document}\nThis is ${name}.\n\\end{document}\n`;
    ws = await openWorkspace({ files: { 'a.tex': doc('a'), 'b.tex': doc('b'), 'c.tex': doc('c') } });
    page = ws.page;
  });
  after(async () => ws?.close());

  it('asks which file is the main one when none is obvious, and compiles nothing until then', async () => {
    const chooser = page.getByTestId('main-tex-chooser');
    await chooser.waitFor({ timeout: 20_000 });
    assert.deepEqual(await chooser.getByRole('button').allInnerTexts(), ['a.tex', 'b.tex', 'c.tex']);
    assert.equal(await compileButton().isDisabled(), true);
    assert.equal(await compileButton().getAttribute('title'), 'Choose or open a TeX file first');
    await chooser.getByRole('button', { name: 'b.tex' }).click();
    await page.locator('[data-main-tex="b.tex"]').waitFor();
    await page.locator('[data-segment][data-path="b.tex"]').waitFor();
    assert.equal(await compileButton().getAttribute('title'), 'Compile b.tex');
  });

  it('forgets the choice when its file is renamed, and offers the chooser again', async () => {
    await showFiles(page);
    await row(page, 'b.tex').click({ button: 'right' });
    await menuItem(page, 'Rename').click();
    await commitName(page, 'd', { replace: false });
    const chooser = page.getByTestId('main-tex-chooser');
    await chooser.waitFor();
    assert.equal(await page.locator('[data-main-tex]').getAttribute('data-main-tex'), '');
    assert.deepEqual(await chooser.getByRole('button').allInnerTexts(), ['a.tex', 'c.tex', 'd.tex']);
    assert.equal(await compileButton().getAttribute('title'), 'Choose or open a TeX file first');

    await chooser.getByRole('button', { name: 'c.tex' }).click();
    await page.locator('[data-main-tex="c.tex"]').waitFor();
    await row(page, 'c.tex').click({ button: 'right' });
    await menuItem(page, 'Delete').click();
    await chooser.waitFor();
    assert.deepEqual(await chooser.getByRole('button').allInnerTexts(), ['a.tex', 'd.tex']);
    assert.equal(await page.evaluate((root) => localStorage.getItem(`oskel.projectMainTex:${root}`), ws.dir), null);
  });
});

describe('a folder name that fills the panel’s header', () => {
  let ws;
  let page;
  let parent;
  before(async () => {
    parent = mkdtempSync(join(tmpdir(), 'oskel-long-name-'));
    const folder = join(parent, 'oskel-workspace-thesis');
    mkdirSync(folder);
    // Each look at the indexing job takes 10 s: "indexing…" shows long enough to be measured, even
    // when opening the workspace is slow on a busy machine.
    ws = await openWorkspace({ folder, files: { 'main.tex': MAIN, 'sections/a.tex': 'Section text.\n' }, env: { OSKEL_STANDIN_ROUTE_DELAY: 'GET /v1/jobs/*=10' } });
    page = ws.page;
  });
  after(async () => {
    await ws?.close();
    if (parent) rmSync(parent, { recursive: true, force: true });
  });

  it('keeps the tree in place when indexing ends', async () => {
    await showFiles(page);
    const header = page.locator('.ws-files-header');
    await header.filter({ hasText: 'indexing…' }).waitFor();
    const during = { header: await header.boundingBox(), row: await row(page, 'main.tex').boundingBox() };
    await screenshot(page, 'workspace-files-indexing');
    await header.filter({ hasNotText: 'indexing…' }).waitFor({ timeout: 30_000 });
    const afterwards = { header: await header.boundingBox(), row: await row(page, 'main.tex').boundingBox() };
    assert.deepEqual(afterwards, during);
    assert.equal(await header.getAttribute('title'), ws.dir, 'the whole path stays in reach');
  });
});

describe('a folder that goes away and comes back', () => {
  let ws;
  let page;
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/a.tex': 'Section text.\n' } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await showFiles(page);
  });
  after(async () => ws?.close());

  it('shows the failed refresh, keeps the workspace, and recovers on the next focus', async () => {
    const away = `${ws.dir}-away`;
    const changed = () => ws.harness.emit('project:changed', { root: ws.dir, reason: 'external-file-change', paths: [] });
    renameSync(ws.dir, away);
    await changed();
    const error = page.locator('.ws-files [role="alert"]');
    await error.waitFor();
    assert.notEqual((await error.innerText()).trim(), '');
    assert.equal(await page.locator('[data-testid="workspace"]').getAttribute('data-root'), ws.dir, 'the folder stays open');

    // Still away: a focus retries and fails again; back: the next focus brings the tree back.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await settle(page);
    await error.waitFor();
    renameSync(away, ws.dir);
    ws.write('sections/b.tex', 'Written while the folder was away.\n');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await error.waitFor({ state: 'detached' });
    await row(page, 'sections').click();
    await row(page, 'sections/b.tex').waitFor();

    // Later changes are followed again, and edits reach the disk.
    ws.write('late.tex', '% a later file\n');
    await changed();
    await row(page, 'late.tex').waitFor();
    const segment = page.locator('[data-segment][data-path="sections/a.tex"] .cm-content');
    await segment.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('Typed after the return.');
    await page.keyboard.press('Control+s');
    await waitFor(() => ws.read('sections/a.tex').includes('Typed after the return.'), 'the save after the folder came back');
    await screenshot(page, 'workspace-folder-came-back');
    assert.deepEqual(ws.errors.map(String), []);
  });
});

describe('a chapter that leaves the folder and comes back', () => {
  let ws;
  let page;
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/a.tex': 'Section text.\n' } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await showFiles(page);
  });
  after(async () => ws?.close());

  const chapter = (p) => page.locator('[data-segment][data-path="sections/a.tex"] .cm-content');

  it('is shown in the manuscript again, whether renamed back or written anew', async () => {
    await waitFor(async () => (await chapter(page).count()) === 1 && /Section text\./.test(await chapter(page).innerText()), 'the chapter in the manuscript');
    await row(page, 'sections').click();
    await row(page, 'sections/a.tex').click({ button: 'right' });
    await menuItem(page, 'Rename').click();
    await commitName(page, 'b.tex');
    await waitFor(() => ws.exists('sections/b.tex') && !ws.exists('sections/a.tex'), 'the rename on disk');
    await chapter(page).waitFor({ state: 'detached' });

    await row(page, 'sections/b.tex').click({ button: 'right' });
    await menuItem(page, 'Rename').click();
    await commitName(page, 'a.tex');
    await waitFor(() => ws.exists('sections/a.tex'), 'the rename back on disk');
    await waitFor(async () => (await chapter(page).count()) === 1 && /Section text\./.test(await chapter(page).innerText()), 'the chapter shown again after the rename back');

    // Removed and written again by another program (a checkout, a restore).
    rmSync(join(ws.dir, 'sections/a.tex'));
    await ws.harness.emit('project:changed', { root: ws.dir, reason: 'external-file-change', paths: ['sections/a.tex'] });
    await chapter(page).waitFor({ state: 'detached' });
    ws.write('sections/a.tex', 'Written again.\n');
    await ws.harness.emit('project:changed', { root: ws.dir, reason: 'external-file-change', paths: ['sections/a.tex'] });
    await waitFor(async () => (await chapter(page).count()) === 1 && /Written again\./.test(await chapter(page).innerText()), 'the chapter shown again after it was written anew');
    assert.deepEqual(ws.errors.map(String), []);
  });
});

describe('a chapter in a sub-folder that inputs a file by its path from the project folder', () => {
  let ws;
  let page;
  before(async () => {
    ws = await openWorkspace({
      files: {
        'main.tex': '\\documentclass{book}\n\\begin{document}\n\\include{chapters/one/one}\n\\end{document}\n',
        'chapters/one/one.tex': '\\chapter{One}\n\\input{chapters/one/table}\nAfter the table.\n',
        'chapters/one/table.tex': 'Table text.\n',
      },
    });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
  });
  after(async () => ws?.close());

  it('shows that file in the manuscript where TeX reads it, and saves edits to it', async () => {
    // TeX runs in the project's folder, so the path is read from there, not beside one.tex.
    const table = page.locator('[data-segment][data-path="chapters/one/table.tex"] .cm-content');
    await waitFor(async () => (await table.count()) === 1 && /Table text\./.test(await table.innerText()), 'the table in the manuscript');
    assert.doesNotMatch(await page.locator('.ws-manuscript').innerText(), /\\input\{chapters\/one\/table\}/);
    await table.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('Typed into the table.');
    await page.keyboard.press('Control+s');
    await waitFor(() => ws.read('chapters/one/table.tex').includes('Typed into the table.'), 'the save of the table');
    assert.equal(ws.read('chapters/one/one.tex'), '\\chapter{One}\n\\input{chapters/one/table}\nAfter the table.\n');
    assert.deepEqual(ws.errors.map(String), []);
  });
});

describe('a clean file changed on disk while it is open', () => {
  let ws;
  let page;
  const LINES = Array.from({ length: 200 }, (_, i) => `Line ${i + 1} of the notes.`);
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/a.tex': 'Section text.\n', 'notes.tex': `${LINES.join('\n')}\n` } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await showFiles(page);
  });
  after(async () => ws?.close());

  it('keeps the caret and the scroll position where they were', async () => {
    await row(page, 'notes.tex').click();
    await tab(page, 'notes.tex').waitFor();
    await editor(page).click();
    await page.keyboard.press('Control+End');
    for (let i = 0; i < 50; i++) await page.keyboard.press('ArrowUp');
    const activeLine = () => page.locator('.ws-editor-pane .cm-activeLine').innerText();
    const scrollTop = () => page.locator('.ws-editor-pane .cm-scroller').evaluate((el) => el.scrollTop);
    assert.equal(await activeLine(), 'Line 151 of the notes.');
    const before = await scrollTop();
    assert.ok(before > 0, 'the editor is scrolled down');

    // Another program (the agent, a restore) changes a line above the caret.
    ws.write('notes.tex', `${LINES.map((l, i) => (i === 147 ? 'Line 148, changed on disk.' : l)).join('\n')}\n`);
    await ws.harness.emit('project:changed', { root: ws.dir, reason: 'external-file-change', paths: ['notes.tex'] });
    // The reload shows either as the changed line in view or as a view that moved.
    const shown = () => page.locator('.ws-editor-pane .cm-content').innerText();
    await waitFor(async () => (await shown()).includes('Line 148, changed on disk.') || (await scrollTop()) !== before, 'the reload');
    await settle(page);
    assert.equal(await activeLine(), 'Line 151 of the notes.', 'the caret stays on its line');
    assert.equal(await scrollTop(), before, 'the view stays where it was');
    assert.match(await shown(), /Line 148, changed on disk\./);
    assert.equal(await tab(page, 'notes.tex').locator('.ws-dirty-dot').count(), 0, 'the buffer stays clean');
  });
});
