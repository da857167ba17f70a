// The Chromium side of the window's live-session test: the workspace page with its own harness
// and folder (<dir>/paper) starts a room on the given server, shares notes.tex and prints the
// invite as one JSON line; it then waits until the window's text reaches its editor, prints
// that, and stays until its standard input closes.
//   node collab_peer.mjs <dir> <server address>
import { join } from 'node:path';
import { openWorkspace, writeFiles } from '../web/workspacePage.mjs';

const [dir, server] = process.argv.slice(2);
const say = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
const folder = join(dir, 'paper');
writeFiles(folder, { 'main.tex': '\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n', 'notes.tex': 'Notes shared from Chromium.\n' });
const ws = await openWorkspace({ folder, beforeLoad: (page) => page.addInitScript((a) => localStorage.setItem('kivo.collab.server', a), server) });
const { page } = ws;
try {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 30_000 });
  await page.getByRole('button', { name: 'Files', exact: true }).click();
  await page.locator('[role="treeitem"][data-path="notes.tex"]').click();
  await page.getByRole('button', { name: 'Live session' }).click();
  const panel = page.getByRole('complementary', { name: 'Live session' });
  await panel.getByRole('button', { name: 'Start a session' }).click();
  await panel.locator('.cp-status', { hasText: 'Connected' }).waitFor({ timeout: 30_000 });
  await page.locator('.ws-editor-pane[data-collab="bound"]').waitFor();
  await panel.getByRole('button', { name: 'Copy invite' }).click();
  say({ invite: await page.evaluate(() => navigator.clipboard.readText()) });
  await page.locator('.ws-editor-pane .cm-content', { hasText: 'From the window.' }).waitFor({ timeout: 60_000 });
  await panel.locator('.cp-heading', { hasText: 'In this session (2)' }).waitFor();
  say({ seen: true, errors: ws.errors.map(String) });
  await new Promise((resolve) => process.stdin.on('end', resolve).resume());
} catch (error) {
  say({ error: String(error?.message ?? error) });
} finally {
  await ws.close();
}
