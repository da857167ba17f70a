// Project search on the real native command: one call per pause in typing, late replies of
// older queries dropped, and a match opening its file at the match wherever the file is.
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
