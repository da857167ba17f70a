// Shared by the workspace suites: the workspace page on a folder of the test's own making, with
// the harness serving the real native commands, and the waits and reads these tests repeat.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { launchBrowser, openPage, ROOT, serveStatic, startHarness } from './harness.mjs';

export const WORKSPACE_PAGE = process.env.OSKEL_WORKSPACE_PAGE ?? join(ROOT, 'out/workspace-page');

/** The native commands the workspace needs; a harness without one of them fails the suite. */
export const WORKSPACE_COMMANDS = ['project_open_root', 'project_tree', 'project_read', 'project_write', 'project_search', 'project_create_file', 'project_rename', 'project_trash', 'latex_compile', 'project_read_synctex', 'project_list_versions', 'project_save_version'];

export function writeFiles(dir, files) {
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, rel)), { recursive: true });
    writeFileSync(join(dir, rel), text);
  }
}

export async function assertCommands(harness, names = WORKSPACE_COMMANDS) {
  const absent = [];
  for (const name of names) {
    const reply = await harness.call(name, {});
    if (!reply.ok && String(reply.error) === `Command ${name} not found`) absent.push(name);
  }
  assert.deepEqual(absent, [], `the harness lacks ${absent.join(', ')}`);
}

/**
 * Opens the workspace page. `files` are written into a fresh folder that the page opens, unless
 * `query` (a function of that folder) gives the page's own query. `env` reaches the harness and
 * the engine it launches (fault switches).
 */
export async function openWorkspace({ files = {}, query = null, beforeLoad, folder = null, env = {} } = {}) {
  assert.ok(existsSync(join(WORKSPACE_PAGE, 'workspace-page.html')), `no workspace page in ${WORKSPACE_PAGE}: run tests/e2e/web/run.mjs without --no-build once`);
  // `folder`: a folder of the caller's (its last name matters to the test); the caller removes it.
  const dir = folder ?? mkdtempSync(join(tmpdir(), 'oskel-workspace-'));
  writeFiles(dir, files);
  const server = await serveStatic(WORKSPACE_PAGE);
  const browser = await launchBrowser();
  const harness = await startHarness({ env });
  await assertCommands(harness);
  await harness.answerNextDialog(dir);
  const { page, errors } = await openPage(browser, harness, `${server.url}/workspace-page.html?${query ? query(dir) : `root=${encodeURIComponent(dir)}`}`, { beforeLoad });
  return {
    dir,
    page,
    errors,
    harness,
    read: (rel) => readFileSync(join(dir, rel), 'utf8'),
    exists: (rel) => existsSync(join(dir, rel)),
    write: (rel, text) => writeFiles(dir, { [rel]: text }),
    /** How often the page called a native command. */
    calls: (name) => page.evaluate((n) => window.__oskelTest.invoked.filter((c) => c === n).length, name),
    async close() {
      await browser.close();
      await harness.stop();
      await server.close();
      if (!folder) rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function waitFor(check, what, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** The text selected in the focused editor (an empty string for a caret). */
export const selectedText = (page) => page.evaluate(() => window.getSelection()?.toString() ?? '');

/** The file and active line of the manuscript segment that holds the focus, or null. */
export const focusedSegment = (page) =>
  page.evaluate(() => {
    const seg = document.activeElement?.closest('[data-segment]');
    const line = seg?.querySelector('.cm-activeLine')?.textContent ?? null;
    return seg ? { path: seg.getAttribute('data-path'), line } : null;
  });

/** The path of the focused single-file editor, or null. */
export const focusedEditor = (page) => page.evaluate(() => (document.activeElement?.closest('[data-segment]') ? null : document.activeElement?.closest('.ws-source-editor')?.getAttribute('data-path') ?? null));

/** Lets React and CodeMirror settle: a frame and a task. */
export const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
