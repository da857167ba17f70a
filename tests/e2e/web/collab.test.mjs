// A live session between two separate Chromium processes, each with its own harness and its own
// copy of the manuscript, through the real room server: edits, presence and carets both ways,
// nothing crossing while the server is down (and each side told so), convergence after it returns,
// both sides' typing kept in a file both opened while apart, a save from the whole-manuscript
// view that keeps a co-author's edit, a room that another project claimed and a wrong secret.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startServer } from '../../room-server/roomServer.mjs';
import { clipboardText, screenshot } from './harness.mjs';
import { openWorkspace, waitFor, writeFiles } from './workspacePage.mjs';

const MAIN = String.raw`\documentclass{article}
\begin{document}
\input{sections/intro}
\end{document}
`;
const INTRO = 'Shared introduction.\n';
const NOTES = { ada: 'Notes drafted by Ada.\n', bob: 'Notes drafted by Bob.\n' };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const editor = (page) => page.locator('.ws-editor-pane[data-collab="bound"] .cm-content');
/** The bound editor's text without the remote carets' name labels. */
const editorText = (page) =>
  editor(page).evaluate((content) => {
    const copy = content.cloneNode(true);
    copy.querySelectorAll('.cm-ySelectionCaret, .cm-ySelectionInfo').forEach((n) => n.remove());
    document.body.append(copy);
    const text = copy.innerText;
    copy.remove();
    return text;
  });
const panel = (page) => page.getByRole('complementary', { name: 'Live session' });
const status = (page) => panel(page).locator('.cp-status');

/** A workspace on `<base>/<folder name>` whose sync server is `server`. */
async function participant(base, name, server, files = { 'main.tex': MAIN, 'sections/intro.tex': INTRO }) {
  const dir = join(base, name);
  writeFiles(dir, files);
  const ws = await openWorkspace({
    folder: dir,
    beforeLoad: (page) => page.addInitScript((address) => localStorage.setItem('kivo.collab.server', address), server),
  });
  await ws.page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await ws.page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
  return { ...ws, folder: dir };
}

async function openLivePanel(page) {
  await page.getByRole('button', { name: 'Live session' }).click();
  await panel(page).waitFor();
}

async function openSection(page, path = 'sections/intro.tex') {
  await page.getByRole('button', { name: 'Files', exact: true }).click();
  const file = page.locator(`[role="treeitem"][data-path="${path}"]`);
  if (!(await file.isVisible())) await page.locator('[role="treeitem"][data-path="sections"]').click();
  await file.click();
  await page.locator(`.ws-editor-pane[data-collab="bound"] .ws-source-editor[data-path="${path}"]`).waitFor();
}

async function typeAtEnd(page, text) {
  await editor(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

describe('live session between two browsers through the room server', () => {
  let server;
  let a;
  let b;
  let base;
  const texts = async () => [(await editorText(a.page)).trimEnd(), (await editorText(b.page)).trimEnd()];
  /** Stops the room server; its port, for starting it again. */
  const stopServer = async () => {
    const { port } = server;
    await server.stop();
    server = null;
    return port;
  };
  /** Waits until both editors' texts pass `check`; a timeout reports them and the server's log. */
  const untilTexts = (check, what, timeout) =>
    waitFor(async () => check(...(await texts())), what, timeout).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await texts())}, server log ${JSON.stringify(server?.upgrades())}`);
    });

  before(async () => {
    server = await startServer();
    base = mkdtempSync(join(tmpdir(), 'oskel-collab-'));
    const address = `http://${server.host}/`;
    const files = (who) => ({ 'main.tex': MAIN, 'sections/intro.tex': INTRO, 'sections/notes.tex': NOTES[who] });
    a = await participant(join(base, 'ada'), 'paper', address, files('ada'));
    b = await participant(join(base, 'bob'), 'paper', address, files('bob'));
  });
  after(async () => {
    await a?.close();
    await b?.close();
    await server?.stop();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  it('starts a room on one side and joins it with the copied invite on the other', async () => {
    await openLivePanel(a.page);
    await panel(a.page).getByRole('button', { name: 'Start a session' }).click();
    await waitFor(async () => (await status(a.page).innerText()) === 'Connected', 'a connected');
    await panel(a.page).getByRole('button', { name: 'Copy invite' }).click();
    await panel(a.page).getByRole('button', { name: /Invite copied/ }).waitFor();
    const invite = await clipboardText(a.page);
    assert.match(invite, /^kivo-[0-9a-f]{32}#[0-9a-f]{32}$/);

    await openLivePanel(b.page);
    await panel(b.page).getByPlaceholder('Paste an invite (kivo-…#…)').fill(invite);
    await panel(b.page).getByRole('button', { name: 'Join' }).click();
    await waitFor(async () => (await status(b.page).innerText()) === 'Connected', 'b connected');
    const upgrades = server.upgrades().filter((u) => u.accepted).map((u) => u.path);
    assert.deepEqual(upgrades, [`/parties/collab/${invite.split('#')[0]}`, `/parties/collab/${invite.split('#')[0]}`]);
  });

  it('typing on one side reaches the other editor and the other folder, with both participants and the remote caret shown', async () => {
    await openSection(a.page);
    await openSection(b.page);
    await typeAtEnd(a.page, 'Typed by Ada.');
    await waitFor(async () => (await editorText(b.page)).includes('Typed by Ada.'), 'the edit in b’s editor');
    await waitFor(() => b.read('sections/intro.tex').includes('Typed by Ada.'), 'the edit in b’s folder');
    await waitFor(() => a.read('sections/intro.tex').includes('Typed by Ada.'), 'the edit in a’s folder');
    await typeAtEnd(b.page, ' And by Bob.');
    const both = `${INTRO}Typed by Ada. And by Bob.`;
    await waitFor(() => a.read('sections/intro.tex') === both && b.read('sections/intro.tex') === both, 'both edits, once each, in both folders');
    assert.equal((await editorText(a.page)).trimEnd(), both);
    for (const side of [a, b]) {
      await waitFor(async () => (await panel(side.page).locator('.cp-heading', { hasText: 'In this session' }).innerText()) === 'In this session (2)', 'two participants');
      assert.equal(await panel(side.page).locator('.cp-you').count(), 1);
    }
    await b.page.locator('.cm-ySelectionCaret').first().waitFor();
    await screenshot(b.page, 'collab-connected');
    // The first write of the session kept the folder as it was.
    const versions = await a.harness.invoke('project_list_versions', { root: a.folder });
    assert.ok(versions.some((v) => v.message === 'Before live session'));
  });

  it('edits do not cross while the server is down, and converge in both editors and folders when it returns', async () => {
    const port = await stopServer();
    await typeAtEnd(a.page, ' Offline Ada.');
    await typeAtEnd(b.page, ' Offline Bob.');
    // Long enough for a relay (and a flush) to have happened if anything could carry it.
    await sleep(3000);
    // Still "Connected" (the room was synced), but each side is told its edits stay here.
    for (const side of [a, b]) {
      assert.equal(await status(side.page).innerText(), 'Connected');
      await panel(side.page).locator('[data-sync="stopped"]', { hasText: 'Sync has stopped' }).waitFor();
    }
    assert.doesNotMatch(await editorText(b.page), /Offline Ada/);
    assert.doesNotMatch(b.read('sections/intro.tex'), /Offline Ada/);
    assert.doesNotMatch(a.read('sections/intro.tex'), /Offline Bob/);

    server = await startServer(['--port', String(port)]);
    await untilTexts((ta, tb) => ta === tb && ta.includes('Offline Ada.') && ta.includes('Offline Bob.'), 'both editors converge', 30_000);
    for (const side of [a, b]) await panel(side.page).locator('[data-sync="stopped"]').waitFor({ state: 'detached' });
    await waitFor(() => a.read('sections/intro.tex') === b.read('sections/intro.tex') && a.read('sections/intro.tex').includes('Offline Bob.'), 'both folders converge', 15_000);
  });

  it('a file both sides opened and typed in while apart keeps both sides’ typing, in both editors and folders', async () => {
    const port = await stopServer();
    // Each side makes its own shared text for the path, seeded from its own folder, and types in it.
    await openSection(a.page, 'sections/notes.tex');
    await openSection(b.page, 'sections/notes.tex');
    assert.deepEqual(await texts(), [NOTES.ada.trimEnd(), NOTES.bob.trimEnd()]);
    await typeAtEnd(a.page, 'Ada typed this apart.\n');
    await typeAtEnd(b.page, 'Bob typed this apart.\n');

    server = await startServer(['--port', String(port)]);
    const once = (t, line) => t.split(line).length === 2;
    await untilTexts((ta, tb) => ta === tb && once(ta, 'Ada typed this apart.') && once(ta, 'Bob typed this apart.'), 'both editors on one text with both lines', 30_000);
    const [merged] = await texts();
    const won = merged.startsWith(NOTES.ada.trimEnd()) ? 'ada' : 'bob';
    assert.ok(merged.startsWith(NOTES[won].trimEnd()), merged);
    await waitFor(() => a.read('sections/notes.tex').trimEnd() === merged && b.read('sections/notes.tex').trimEnd() === merged, 'both folders hold both lines', 15_000);
    // The side whose text the room did not keep has its own notes in a version.
    const lost = won === 'ada' ? b : a;
    const versions = await lost.harness.invoke('project_list_versions', { root: lost.folder });
    const kept = [];
    for (const v of versions) kept.push(await lost.harness.invoke('project_version_file', { root: lost.folder, hash: v.hash, path: 'sections/notes.tex' }).catch(() => null));
    assert.ok(kept.includes(NOTES[won === 'ada' ? 'bob' : 'ada']), `a version keeps the notes the room replaced: ${JSON.stringify(kept)}`);

    // Neither editor kept a text that left the map: edits from both sides cross.
    await typeAtEnd(a.page, 'Ada again.');
    await waitFor(async () => (await editorText(b.page)).includes('Ada again.'), 'a’s edit in b’s editor');
    await typeAtEnd(b.page, ' Bob again.');
    const both = `${merged}\nAda again. Bob again.`;
    await untilTexts((ta, tb) => ta === both && tb === both, 'both edits in both editors');
    await waitFor(() => a.read('sections/notes.tex').trimEnd() === both && b.read('sections/notes.tex').trimEnd() === both, 'both folders hold the shared text', 15_000);
  });

  it('the Live panel leaves the version tab’s Restore and close buttons free to press', async () => {
    await a.page.getByRole('button', { name: 'Version history' }).click();
    await a.page.locator('.vh-row').first().click();
    await a.page.locator('.vh-diff-view').waitFor();
    await panel(a.page).waitFor();
    await screenshot(a.page, 'collab-panel-over-version');
    for (const name of ['Restore this version', 'Close version']) {
      const uncovered = await a.page.getByRole('button', { name }).evaluate((button) => {
        const box = button.getBoundingClientRect();
        const [midX, midY] = [box.left + box.width / 2, box.top + box.height / 2];
        // Inside the rounded corners: the left and right ends, the top and bottom, the middle.
        const points = [
          [box.left + 6, midY],
          [box.right - 6, midY],
          [midX, box.top + 3],
          [midX, box.bottom - 3],
          [midX, midY],
        ];
        return points.filter(([x, y]) => !button.contains(document.elementFromPoint(x, y))).map(([x, y]) => `${Math.round(x)},${Math.round(y)}: ${document.elementFromPoint(x, y)?.outerHTML.slice(0, 80)}`);
      });
      assert.deepEqual(uncovered, [], `${name} is covered`);
    }
    await a.page.getByRole('button', { name: 'Close version' }).click();
    await a.page.locator('.vh-diff-view').waitFor({ state: 'detached' });
  });

  it('a room claimed by another project is refused and that folder is left as it was', async () => {
    const invite = await clipboardText(a.page);
    const c = await participant(join(base, 'cyd'), 'thesis', `http://${server.host}`);
    try {
      const before = c.read('sections/intro.tex');
      await openLivePanel(c.page);
      await panel(c.page).getByPlaceholder('Paste an invite (kivo-…#…)').fill(invite);
      await panel(c.page).getByRole('button', { name: 'Join' }).click();
      await waitFor(async () => (await status(c.page).innerText()) === 'This room belongs to a different project', 'mismatch');
      await panel(c.page).getByText('This room is already serving a different project.', { exact: false }).waitFor();
      await sleep(2500);
      assert.equal(c.read('sections/intro.tex'), before);
      assert.deepEqual(await c.harness.invoke('project_list_versions', { root: c.folder }), []);
    } finally {
      await c.close();
    }
  });

  it('a line typed in the whole-manuscript view and saved after a co-author’s edit reached the disk keeps that edit', async () => {
    const path = 'sections/intro.tex';
    await openSection(b.page, path);
    const before = a.read(path);
    // Ada types in the manuscript view: her buffer, not the shared text.
    await a.page.getByRole('tab', { name: 'Manuscript' }).click();
    const segment = a.page.locator(`[data-segment][data-path="${path}"] .cm-content`);
    await segment.click();
    await a.page.keyboard.press('Control+End');
    await a.page.keyboard.type('\nManuscript line by Ada.');
    // Bob's note reaches Ada's folder while her edit is unsaved: she is asked.
    await editor(b.page).click();
    await b.page.keyboard.press('Control+Home');
    await b.page.keyboard.type('Note by Bob. ');
    await waitFor(() => a.read(path).startsWith('Note by Bob. '), 'Bob’s note in Ada’s folder');
    await a.page.getByRole('button', { name: 'Keep my edits' }).click();
    await segment.click();
    await a.page.keyboard.press('Control+s');
    const both = `Note by Bob. ${before.trimEnd()}\nManuscript line by Ada.`;
    await waitFor(() => a.read(path).trimEnd() === both && b.read(path).trimEnd() === both, 'both lines in both folders', 15_000).catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify([a.read(path), b.read(path)])}`);
    });
    await waitFor(async () => (await editorText(b.page)).trimEnd() === both, 'both lines in Bob’s editor');
  });

  it('a wrong room secret keeps the error shown while its retries are refused', async () => {
    const invite = await clipboardText(a.page);
    await panel(b.page).getByRole('button', { name: 'Leave' }).click();
    const join = panel(b.page).getByPlaceholder('Paste an invite (kivo-…#…)');
    await join.fill(`${invite.split('#')[0]}#${'0'.repeat(32)}`);
    await panel(b.page).getByRole('button', { name: 'Join' }).click();
    await waitFor(async () => (await status(b.page).innerText()) === 'Couldn’t reach the sync server', 'the error', 30_000);
    await panel(b.page).getByText('Couldn’t reach the sync server. Check the server URL', { exact: false }).waitFor();
    const refused = () => server.upgrades().filter((u) => !u.accepted).length;
    const seen = refused();
    const shown = new Set();
    // Through two more refused attempts the status never goes back to syncing.
    await waitFor(
      async () => {
        shown.add(await status(b.page).getAttribute('data-status'));
        return refused() >= seen + 2;
      },
      'two more refused attempts',
      30_000,
    );
    shown.add(await status(b.page).getAttribute('data-status'));
    assert.deepEqual([...shown], ['error']);
    assert.equal(await panel(b.page).getByText('Syncing with the room').count(), 0);
    await panel(b.page).getByRole('button', { name: 'Leave' }).click();
    await join.fill(invite);
    await panel(b.page).getByRole('button', { name: 'Join' }).click();
    await waitFor(async () => (await status(b.page).innerText()) === 'Connected', 'b connected again with the right invite');
  });

  it('raises no page errors', () => {
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  });
});
