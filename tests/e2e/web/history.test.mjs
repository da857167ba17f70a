// Version history in the workspace on the real native commands and real git: the automatic
// version after a save, its changed file in the merge view, and a restore while a buffer is dirty
// that a second restore undoes; a restore whose follow-up fails is reported as done, with a warning;
// a chapter deleted from the tree is in the manuscript again after a restore; the last of many
// changed files, chosen in the list, stays in view while the cards above it load.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { screenshot, undrawnCharacters } from './harness.mjs';
import { openWorkspace, waitFor } from './workspacePage.mjs';

const MAIN = String.raw`\documentclass{article}
\begin{document}
\input{sections/intro}
\end{document}
`;
const INTRO = 'The introduction states the problem.\n-- a line that looks like a header\n';

const historyButton = (page) => page.getByRole('button', { name: 'Version history' });
const rows = (page) => page.locator('.vh-row');
const row = (page, text) => page.locator('.vh-row', { hasText: text }).first();
const tab = (page, title) => page.locator('.ws-tab', { hasText: title });
const editor = (page) => page.locator('.ws-editor-pane .cm-content');
const segment = (page, path) => page.locator(`[data-segment][data-path="${path}"] .cm-content`).first();

async function openHistory(page) {
  if (!(await page.locator('.vh-list').count())) await historyButton(page).click();
  await page.locator('.vh-list').waitFor();
}

async function openVersion(page, text) {
  await openHistory(page);
  await row(page, text).click();
  await page.locator('.vh-diff-view').waitFor();
}

async function restoreShown(page) {
  await page.getByRole('button', { name: 'Restore this version' }).click();
  const dialog = page.getByRole('dialog', { name: 'Restore version' });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Restore', exact: true }).click();
  await dialog.waitFor({ state: 'detached', timeout: 30_000 });
}

describe('version history in the workspace', () => {
  let ws;
  let page;
  let start;
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/intro.tex': INTRO } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    start = (await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Start' })).version;
  });
  after(async () => ws?.close());

  it('an edit saved in the editor becomes an automatic version with its counts', async () => {
    await segment(page, 'sections/intro.tex').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('A sentence typed in the browser.');
    await page.keyboard.press('Control+s');
    await waitFor(() => ws.read('sections/intro.tex').includes('typed in the browser'), 'the save on disk');
    const listed = () => ws.harness.invoke('project_list_versions', { root: ws.dir });
    await waitFor(async () => (await listed()).length === 2, 'the automatic version', 20_000);
    assert.equal((await listed())[0].message, 'Auto-saved version');
    await openHistory(page);
    await waitFor(async () => (await rows(page).count()) === 2, 'the automatic version in the list');
    const first = rows(page).first();
    await first.locator('.vh-row-counts').waitFor();
    assert.match(await first.innerText(), /Edited sections\/intro\.tex/);
    assert.match(await first.locator('.vh-row-counts').innerText(), /\+1\s+−0/);
    assert.match(await page.locator('.vh-list-header').innerText(), /History 2 versions/);
    await screenshot(page, 'history-list');
  });

  it('opening the version shows the change in a read-only merge view', async () => {
    await rows(page).first().click();
    const card = page.locator('.vh-card[data-path="sections/intro.tex"]');
    await card.locator('.cm-changedLine').first().waitFor();
    assert.match(await card.locator('.cm-changedLine').first().innerText(), /typed in the browser/);
    assert.match(await card.locator('.vh-card-header').innerText(), /\+1\s*−0/);
    assert.equal(await card.locator('.cm-content').getAttribute('contenteditable'), 'false');
    await screenshot(page, 'history-version-tab');
  });

  it('restoring while a buffer is dirty saves it first, removes an added file and closes its tab; restoring the safety version undoes it', async () => {
    ws.write('notes.tex', 'Notes from later.\n');
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Notes added' });
    await page.reload();
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Files', exact: true }).click();
    await page.locator('[role="treeitem"][data-path="notes.tex"]').click();
    await editor(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('Unsaved line.');
    await tab(page, 'notes.tex').locator('.ws-dirty-dot').waitFor();

    await openVersion(page, 'Start');
    await restoreShown(page);
    const short = start.hash.slice(0, 7);
    await waitFor(() => !ws.exists('notes.tex'), 'the added file removed');
    assert.equal(ws.read('sections/intro.tex'), INTRO);
    await tab(page, 'notes.tex').waitFor({ state: 'detached' });
    await page.locator('.kit-toast-info', { hasText: 'Restored "Start" — your previous work was saved as a new version.' }).waitFor();

    const versions = await ws.harness.invoke('project_list_versions', { root: ws.dir });
    assert.deepEqual(versions.slice(0, 2).map((v) => v.message), [`Restored ${short}`, `Before restore to ${short}`]);
    assert.ok(!versions.some((v, i) => i < 2 && v.message === 'Auto-saved version'));
    const safety = versions[1];
    assert.equal(await ws.harness.invoke('project_version_file', { root: ws.dir, hash: safety.hash, path: 'notes.tex' }), 'Notes from later.\nUnsaved line.', 'the dirty buffer was saved into the safety version');
    await openHistory(page);
    await row(page, `Restored ${short}`).waitFor();
    await row(page, `Before restore to ${short}`).waitFor();

    await row(page, `Before restore to ${short}`).click();
    await restoreShown(page);
    await waitFor(() => ws.exists('notes.tex'), 'the safety version brings the file back');
    assert.equal(ws.read('notes.tex'), 'Notes from later.\nUnsaved line.');
    assert.match(ws.read('sections/intro.tex'), /typed in the browser/);
  });

  it('raises no page errors', () => assert.deepEqual(ws.errors, []));
});

describe('a restore whose follow-up fails', () => {
  let ws;
  let page;
  // The engine lists no folder: the workspace opens on the tree it was authorised with, and
  // every later tree read (the refresh after a restore among them) fails.
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/intro.tex': INTRO }, env: { OSKEL_STANDIN_ROUTE_ERROR: 'POST /v1/fs/tree=500:file listing failed' } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
  });
  after(async () => ws?.close());

  it('restores the files and warns that the workspace could not refresh, without an error', async () => {
    const start = (await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Start' })).version;
    ws.write('sections/intro.tex', `${INTRO}A later line.\n`);
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Later' });
    await page.reload();
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });

    await openVersion(page, 'Start');
    await restoreShown(page);
    await page.locator('.kit-toast-info', { hasText: /^Restored "Start", but the workspace could not refresh: .*file listing failed/ }).waitFor();
    assert.equal(await page.locator('.kit-toast-error').count(), 0);
    assert.equal(await page.locator('.kit-toast', { hasText: 'your previous work was saved as a new version' }).count(), 0);
    assert.equal(ws.read('sections/intro.tex'), INTRO);
    const short = start.hash.slice(0, 7);
    const versions = await ws.harness.invoke('project_list_versions', { root: ws.dir });
    // Nothing changed since "Later", so no safety version comes before the restore.
    assert.deepEqual(versions.slice(0, 2).map((v) => v.message), [`Restored ${short}`, 'Later']);
    assert.ok(ws.harness.engineRequests().some((r) => r.path === '/v1/fs/tree'), 'the refresh asked for the tree');
  });

  it('raises no page errors', () => assert.deepEqual(ws.errors, []));
});

describe('revealing the last of many changed files', () => {
  let ws;
  let page;
  const names = Array.from({ length: 12 }, (_, i) => `ch${String(i + 1).padStart(2, '0')}.tex`);
  const body = (name, word) => Array.from({ length: 60 }, (_, i) => `${name} line ${i + 1}: ${i % 2 ? word : 'unchanged'}`).join('\n') + '\n';
  before(async () => {
    const files = { 'main.tex': MAIN, 'sections/intro.tex': INTRO };
    for (const name of names) files[name] = body(name, 'first');
    ws = await openWorkspace({ files });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Before' });
    for (const name of names) ws.write(name, body(name, 'second'));
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Twelve files' });
  });
  after(async () => ws?.close());

  it('keeps the chosen card at the top once every card above it has loaded', async () => {
    await openHistory(page);
    const twelve = row(page, 'Twelve files');
    await twelve.getByRole('button', { name: '11 more files' }).click();
    await twelve.locator('.vh-row-file', { hasText: 'ch12.tex' }).click();
    const view = page.locator('.vh-diff-body');
    await view.waitFor();
    await waitFor(async () => (await page.locator('.vh-card .cm-changedLine').count()) > 0 && (await page.locator('.vh-card[data-loading]').count()) === 0, 'every card loaded', 20_000);
    // Past the time the cards above take to grow.
    await new Promise((r) => setTimeout(r, 1500));
    const [target, viewport] = [await page.locator('.vh-card[data-path="ch12.tex"]').boundingBox(), await view.boundingBox()];
    assert.ok(target.y >= viewport.y - 1 && target.y < viewport.y + 40, `ch12.tex at y=${target.y}, the view spans ${viewport.y}–${viewport.y + viewport.height}`);
    const above = await page.locator('.vh-card[data-path="ch11.tex"]').boundingBox();
    assert.ok(above.height > 200, `the cards above are loaded (ch11.tex is ${above.height} px tall)`);
    await screenshot(page, 'history-reveal-last-file');
  });

  it('raises no page errors', () => assert.deepEqual(ws.errors, []));
});

describe('unchanged lines folded away in the merge view', () => {
  let ws;
  let page;
  const lines = (changed) => Array.from({ length: 30 }, (_, i) => (i === 19 ? changed : `Line ${i + 1} stays as it was.`)).join('\n') + '\n';
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/intro.tex': lines('Line 20 before.') } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Before' });
    ws.write('sections/intro.tex', lines('Line 20 after.'));
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'One line' });
  });
  after(async () => ws?.close());

  it('marks each folded run with glyphs the installed fonts draw', async () => {
    await openVersion(page, 'One line');
    const fold = page.locator('.vh-card[data-path="sections/intro.tex"] .cm-collapsedLines').first();
    await fold.waitFor();
    assert.match(await fold.innerText(), /^\D*16 unchanged lines\D*$/);
    // A glyph no font has is drawn as the same empty box as a code point nothing can draw.
    assert.deepEqual(await undrawnCharacters(fold, ['::before', '::after']), []);
    await screenshot(page, 'history-folded-lines');
  });

  it('raises no page errors', () => assert.deepEqual(ws.errors, []));
});

describe('a file added or removed whole', () => {
  let ws;
  let page;
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/intro.tex': INTRO, 'gone.tex': 'Removed line one.\nRemoved line two.\n' } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Before' });
    // As the editor saves a file typed into a new, empty one: no final line break.
    ws.write('added.tex', 'Added without a final line break');
    rmSync(join(ws.dir, 'gone.tex'));
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Whole files' });
  });
  after(async () => ws?.close());

  it('shows only the file’s own lines, with no empty line from the missing side', async () => {
    await openVersion(page, 'Whole files');
    const added = page.locator('.vh-card[data-path="added.tex"]');
    const gone = page.locator('.vh-card[data-path="gone.tex"]');
    await added.locator('.cm-content').waitFor();
    await gone.locator('.cm-content').waitFor();
    assert.deepEqual(await added.locator('.cm-changedLine').allInnerTexts(), ['Added without a final line break']);
    assert.equal(await added.locator('.cm-deletedChunk').count(), 0, 'no removed line above the added file');
    assert.deepEqual(await gone.locator('.cm-line').allInnerTexts(), ['Removed line one.', 'Removed line two.']);
    assert.equal(await gone.locator('.cm-changedLine').count(), 0, 'no added line in the removed file');
    assert.match(await gone.locator('.vh-card-header').innerText(), /\+0\s*−2/);
    await screenshot(page, 'history-whole-files');
  });

  it('raises no page errors', () => assert.deepEqual(ws.errors, []));
});

describe('a restore started from the whole manuscript', () => {
  let ws;
  let page;
  const manuscriptTab = (p) => p.getByRole('tab', { name: 'Manuscript' });
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/intro.tex': INTRO } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Start' });
    ws.write('sections/intro.tex', `${INTRO}A later line.\n`);
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Later' });
    await page.reload();
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await segment(page, 'sections/intro.tex').waitFor();
  });
  after(async () => ws?.close());

  it('closing the version tab goes back to the whole manuscript', async () => {
    // main.tex in a tab of its own, as a new manuscript opens it, then the whole manuscript again.
    await page.getByRole('button', { name: 'Files', exact: true }).click();
    await page.locator('[role="treeitem"][data-path="main.tex"]').dblclick();
    await editor(page).waitFor();
    await manuscriptTab(page).click();
    await segment(page, 'sections/intro.tex').waitFor();
    assert.equal(await manuscriptTab(page).getAttribute('aria-selected'), 'true');
    await openVersion(page, 'Start');
    await restoreShown(page);
    await waitFor(() => !ws.read('sections/intro.tex').includes('A later line'), 'the restore on disk');
    await page.getByRole('button', { name: 'Close version' }).click();
    await page.locator('.vh-diff-view').waitFor({ state: 'detached' });
    await segment(page, 'sections/intro.tex').waitFor({ timeout: 10_000 });
    assert.equal(await manuscriptTab(page).getAttribute('aria-selected'), 'true');
    assert.equal(await page.locator('.ws-editor-pane').count(), 0, 'no file editor');
    assert.equal(await tab(page, 'main.tex').getAttribute('aria-selected'), 'false', 'main.tex keeps its tab, not shown');
  });

  it('raises no page errors', () => assert.deepEqual(ws.errors, []));
});

describe('a chapter deleted from the tree and brought back by a restore', () => {
  let ws;
  let page;
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/intro.tex': INTRO } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'With the chapter' });
    await segment(page, 'sections/intro.tex').waitFor();
  });
  after(async () => ws?.close());

  it('is in the whole manuscript again after the restore', async () => {
    await page.getByRole('button', { name: 'Files', exact: true }).click();
    await page.locator('[role="treeitem"][data-path="sections"]').click();
    await page.locator('[role="treeitem"][data-path="sections/intro.tex"]').click({ button: 'right' });
    await page.getByRole('menu', { name: 'File actions' }).getByRole('menuitem', { name: 'Delete' }).click();
    await waitFor(() => !ws.exists('sections/intro.tex'), 'the chapter in the trash');
    await segment(page, 'sections/intro.tex').waitFor({ state: 'detached' });

    await openVersion(page, 'With the chapter');
    await restoreShown(page);
    await waitFor(() => ws.exists('sections/intro.tex'), 'the chapter back on disk');
    await page.getByRole('button', { name: 'Close version' }).click();
    await page.locator('.vh-diff-view').waitFor({ state: 'detached' });
    await waitFor(async () => (await segment(page, 'sections/intro.tex').count()) === 1 && (await segment(page, 'sections/intro.tex').innerText()).includes('The introduction states the problem.'), 'the chapter in the manuscript');
  });

  it('raises no page errors', () => assert.deepEqual(ws.errors, []));
});

describe('a version row with several changed files', () => {
  let ws;
  let page;
  let versions;
  const names = ['notes/a.tex', 'notes/b.tex', 'notes/c.tex'];
  const centre = async (locator) => {
    const box = await locator.boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const clickAt = ({ x, y }) => page.mouse.click(x, y);
  before(async () => {
    const files = { 'main.tex': MAIN, 'sections/intro.tex': INTRO };
    for (const name of names) files[name] = `${name} first\n`;
    ws = await openWorkspace({ files });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Before' });
    for (const name of names) ws.write(name, `${name} second\n`);
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Three files' });
    for (const name of names) ws.write(name, `${name} third\n`);
    await ws.harness.invoke('project_save_version', { root: ws.dir, label: 'Auto-saved version' });
    versions = await ws.harness.invoke('project_list_versions', { root: ws.dir });
  });
  after(async () => ws?.close());

  async function shownRow(index) {
    // No version tab from an earlier test: the version must be opened by this click.
    if (await page.locator('.vh-diff-view').count()) await page.getByRole('button', { name: 'Close version' }).click();
    await page.locator('.vh-diff-view').waitFor({ state: 'detached' });
    await openHistory(page);
    const r = rows(page).nth(index);
    await r.getByRole('button', { name: '2 more files' }).waitFor();
    return r;
  }

  // Where a user clicks a row: its centre, and the middle of its summary line.
  const points = [
    ['the centre', (r) => centre(r)],
    ['the middle of the summary line', async (r) => ({ x: (await centre(r)).x, y: (await centre(r.locator('.vh-summary'))).y })],
  ];
  const kinds = [
    ['an automatic version', 0],
    ['a named version', 1],
  ];
  for (const [kind, index] of kinds) {
    for (const [where, at] of points) {
      it(`a click on ${where} of ${kind}'s row opens the version`, async () => {
        const r = await shownRow(index);
        await clickAt(await at(r));
        await page.locator(`.vh-diff-view[data-version="${versions[index].hash}"]`).waitFor({ timeout: 5000 });
        assert.equal(await page.locator('.vh-list').count(), 0, 'the popover closed');
      });
    }
  }

  it('the toggle still lists the other files, and one of them opens the version at that file', async () => {
    const r = await shownRow(0);
    await clickAt(await centre(r.getByRole('button', { name: '2 more files' })));
    await r.getByRole('button', { name: 'show less' }).waitFor();
    assert.deepEqual(await r.locator('.vh-row-file .vh-path').allInnerTexts(), ['notes/b.tex', 'notes/c.tex']);
    assert.equal(await page.locator('.vh-list').count(), 1, 'the popover stays open');
    await screenshot(page, 'history-row-expanded');
    await clickAt(await centre(r.locator('.vh-row-file', { hasText: 'notes/c.tex' })));
    await page.locator(`.vh-diff-view[data-version="${versions[0].hash}"] .vh-card[data-path="notes/c.tex"].vh-card-ring`).waitFor();
    assert.equal(await page.locator('.vh-list').count(), 0);
  });

  it('raises no page errors', () => assert.deepEqual(ws.errors, []));
});
