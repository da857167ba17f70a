// A live session between two separate Chromium processes, each with its own harness and its own
// copy of the manuscript, through the real room server: edits, presence and carets both ways,
// nothing crossing while the server is down, convergence after it returns, both editors following
// the one shared text of a file both sides opened while apart, and a room that another project
// claimed.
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
    assert.doesNotMatch(await editorText(b.page), /Offline Ada/);
    assert.doesNotMatch(b.read('sections/intro.tex'), /Offline Ada/);
    assert.doesNotMatch(a.read('sections/intro.tex'), /Offline Bob/);

    server = await startServer(['--port', String(port)]);
    await untilTexts((ta, tb) => ta === tb && ta.includes('Offline Ada.') && ta.includes('Offline Bob.'), 'both editors converge', 30_000);
    await waitFor(() => a.read('sections/intro.tex') === b.read('sections/intro.tex') && a.read('sections/intro.tex').includes('Offline Bob.'), 'both folders converge', 15_000);
  });

  it('a file both sides opened while apart ends up as one shared text that both editors follow', async () => {
    const port = await stopServer();
    // Each side makes its own shared text for the path, seeded from its own folder.
    await openSection(a.page, 'sections/notes.tex');
    await openSection(b.page, 'sections/notes.tex');
    assert.deepEqual(await texts(), [NOTES.ada.trimEnd(), NOTES.bob.trimEnd()]);

    server = await startServer(['--port', String(port)]);
    await untilTexts((ta, tb) => ta === tb, 'both editors on the text that won', 30_000);
    const [won] = await texts();
    assert.ok([NOTES.ada.trimEnd(), NOTES.bob.trimEnd()].includes(won), won);
    // Neither editor kept a text that left the map: edits from both sides cross.
    await typeAtEnd(a.page, 'Ada again.');
    await waitFor(async () => (await editorText(b.page)).includes('Ada again.'), 'a’s edit in b’s editor');
    await typeAtEnd(b.page, ' Bob again.');
    const both = `${won}\nAda again. Bob again.`;
    await untilTexts((ta, tb) => ta === both && tb === both, 'both edits in both editors');
    await waitFor(() => a.read('sections/notes.tex').trimEnd() === both && b.read('sections/notes.tex').trimEnd() === both, 'both folders hold the shared text', 15_000);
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

  it('raises no page errors', () => {
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  });
});
