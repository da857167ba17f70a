// Compile on the real LaTeX: one LaTeX run per Compile click even with unsaved edits, the
// compile log's tabs, counts and actions, and a warning from an \input file shown and opened there.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot } from './harness.mjs';
import { focusedSegment, openWorkspace, waitFor } from './workspacePage.mjs';

const MAIN = String.raw`\documentclass{article}
\begin{document}
\section{Results}\label{sec:results}
See section~\ref{sec:missing} and table~\ref{tab:missing}.
The broken line: \undefinedmacro{x}
\end{document}
`;

describe('compiling with unsaved edits, and the compile log', () => {
  let ws;
  let page;
  const compileButton = () => page.getByRole('button', { name: 'Compile', exact: true });
  const log = () => page.getByLabel('Compile log');
  const idle = () => page.locator('[data-testid="workspace-toolbar"] button[aria-busy="false"]', { hasText: 'Compile' });
  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
  });
  after(async () => ws?.close());

  it('runs LaTeX once for a click that first saves the edits', async () => {
    const segment = page.locator('[data-segment][data-path="main.tex"] .cm-content').first();
    await segment.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('% an unsaved edit');
    await compileButton().click();
    await log().waitFor({ timeout: 120_000 });
    await idle().waitFor();
    assert.match(ws.read('main.tex'), /% an unsaved edit/, 'the edit was saved first');
    assert.equal(await ws.calls('latex_compile'), 1);
    // No background compile of the text just saved is waiting to run.
    assert.equal(await page.locator('[data-testid="workspace"]').getAttribute('data-compile-scheduled'), 'no');
  });

  it('counts the problems per tab and lists each tab\'s own', async () => {
    const tabs = log().getByRole('tab');
    assert.deepEqual((await tabs.allInnerTexts()).map((t) => t.replace(/\s*\d+$/, '')), ['All logs', 'Errors', 'Warnings', 'Info']);
    const count = async (name) => Number((await tabs.filter({ hasText: name }).innerText()).match(/(\d+)$/)[1]);
    const counts = { all: await count('All logs'), error: await count('Errors'), warning: await count('Warnings'), info: await count('Info') };
    assert.ok(counts.error >= 1 && counts.warning >= 2, JSON.stringify(counts));
    assert.equal(counts.all, counts.error + counts.warning + counts.info);
    for (const [name, key] of [['Errors', 'error'], ['Warnings', 'warning'], ['Info', 'info'], ['All logs', 'all']]) {
      await tabs.filter({ hasText: name }).click();
      const rows = log().locator('.ws-issue');
      assert.equal(await rows.count(), counts[key], name);
      if (counts[key] === 0) assert.equal(await log().locator('.ws-side-empty').innerText(), `No ${key} messages.`);
    }
    await tabs.filter({ hasText: 'Errors' }).click();
    assert.match(await log().locator('.ws-issue').first().innerText(), /Undefined control sequence/);
    assert.match(await log().locator('.ws-issue').first().innerText(), /main\.tex:5/);
    // "Explain with AI" opens the agent panel and asks about the issue.
    await log().getByRole('button', { name: 'Explain with AI' }).first().click();
    const asked = page.locator('[data-testid="agent-panel"] [data-role="user"]').last();
    await asked.waitFor();
    assert.match(await asked.innerText(), /^I hit this LaTeX error while compiling \(main\.tex:5\):/);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kivo:toggle-right-panel')));
    assert.equal(await log().getByRole('button', { name: 'Jump to source' }).count(), counts.error);
    await screenshot(page, 'workspace-compile-log');
  });

  it('after the fix shows the PDF, again after one LaTeX run, and the warnings in the status line', async () => {
    await changedOnDisk(ws, 'main.tex', ws.read('main.tex').replace('\\undefinedmacro{x}', 'fixed.'), (t) => !t.includes('undefinedmacro'), 'the fixed text');
    await compileButton().click();
    await page.locator('[data-testid="compiled-pdf"][data-pages="1"]').waitFor({ timeout: 120_000 });
    await idle().waitFor();
    assert.equal(await ws.calls('latex_compile'), 2);
    assert.equal(await page.locator('[data-testid="workspace"]').getAttribute('data-compile-scheduled'), 'no');
    const warnings = page.locator('.ws-status-warnings');
    await warnings.waitFor();
    assert.match(await warnings.innerText(), /⚠ \d+/);
    assert.equal(await warnings.getAttribute('title'), 'View compile log');
    await warnings.click();
    await log().getByRole('button', { name: 'Back to PDF' }).waitFor();
    assert.deepEqual(ws.errors.map(String), []);
  });
});

describe('a warning raised in an \\input file', () => {
  let ws;
  let page;
  before(async () => {
    ws = await openWorkspace({
      files: {
        'main.tex': String.raw`\documentclass{article}
\begin{document}
\section{Start}
\input{kapitel/einführung}
\end{document}
`,
        'kapitel/einführung.tex': String.raw`\section{Einführung}
Background first.
An unknown reference~\ref{sec:nowhere} on the third line.
`,
      },
    });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
  });
  after(async () => ws?.close());

  it('is listed with that file and line, and its jump opens that file at the line', async () => {
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    await page.locator('[data-testid="compiled-pdf"][data-pages="1"]').waitFor({ timeout: 120_000 });
    await page.locator('.ws-status-warnings').click();
    const log = page.getByLabel('Compile log');
    const row = log.locator('.ws-issue', { hasText: "Reference `sec:nowhere' on page 1 undefined on input line 3." });
    await row.waitFor();
    assert.equal(await row.locator('.ws-issue-where').innerText(), 'kapitel/einführung.tex:3');
    const jump = row.getByRole('button', { name: 'Jump to source' });
    assert.equal(await jump.getAttribute('title'), 'Jump to kapitel/einführung.tex:3');
    await jump.click();
    await waitFor(async () => (await focusedSegment(page))?.path === 'kapitel/einführung.tex', 'the jump focuses the \\input file');
    assert.match((await focusedSegment(page)).line, /unknown reference/);
    assert.deepEqual(ws.errors.map(String), []);
  });

  it('is still listed with that file when an error further on in it stops the run', async () => {
    ws.write('kapitel/einführung.tex', `${ws.read('kapitel/einführung.tex')}Then \\flumeconst{} holds.\n`);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => (await page.locator('.ws-manuscript').innerText()).includes('flumeconst'), 'the text with the error');
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    const log = page.getByLabel('Compile log');
    const error = log.locator('.ws-issue', { hasText: 'Undefined control sequence.' });
    await error.waitFor({ timeout: 120_000 });
    assert.equal(await error.locator('.ws-issue-where').innerText(), 'kapitel/einführung.tex:4');
    const row = log.locator('.ws-issue', { hasText: "Reference `sec:nowhere' on page 1 undefined on input line 3." });
    assert.equal(await row.locator('.ws-issue-where').innerText(), 'kapitel/einführung.tex:3');
    assert.equal(await row.getByRole('button', { name: 'Jump to source' }).getAttribute('title'), 'Jump to kapitel/einführung.tex:3');
    assert.deepEqual(ws.errors.map(String), []);
  });
});

/** Another program writes `text` to `rel`; the clean buffer follows the disk on the next focus. */
async function changedOnDisk(ws, rel, text, followed, what) {
  ws.write(rel, text);
  await ws.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitFor(async () => followed(await ws.page.locator('.ws-manuscript').innerText()), what);
}

/** A folder whose main.tex cites zhang1999 from refs.bib, opened with its main file found. */
async function citingWorkspace(refs) {
  const ws = await openWorkspace({
    files: {
      'main.tex': String.raw`\documentclass{article}
\begin{document}
Waves move sand~\cite{zhang1999}.
\bibliographystyle{plain}
\bibliography{refs}
\end{document}
`,
      'refs.bib': refs,
    },
  });
  await ws.page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
  return ws;
}

/** The log row's jump opens refs.bib with the caret on `text`'s line. */
async function jumpOpensBibAt(page, row, text) {
  await row.getByRole('button', { name: 'Jump to source' }).click();
  const line = page.locator('.ws-source-editor[data-path="refs.bib"] .cm-activeLine');
  await line.waitFor();
  assert.equal(await line.innerText(), text);
}

describe('a .bib that BibTeX cannot read on', () => {
  let ws;
  let page;
  before(async () => {
    // The comma after the title is missing.
    ws = await citingWorkspace(`@book{cullity1972,
  author = "B. D. Cullity",
  title = "Introduction to Magnetic Materials"
  publisher = "Addison-Wesley",
  year = "1972"
}

@article{zhang1999,
  author = "S. Zhang",
  title = "A Novel Thin-Film Transistor",
  journal = "Electron Device Letters",
  year = "1999"
}
`);
    page = ws.page;
  });
  after(async () => ws?.close());

  it('fails the compile with BibTeX\'s error at its line in the .bib as the first error', async () => {
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    const log = page.getByLabel('Compile log');
    await log.waitFor({ timeout: 120_000 });
    const tabs = log.getByRole('tab');
    await tabs.filter({ hasText: 'Errors' }).click();
    const first = log.locator('.ws-issue').first();
    await first.waitFor();
    assert.match(await first.innerText(), /^BibTeX: I was expecting a `,' or a `}'/);
    assert.equal(await first.locator('.ws-issue-where').innerText(), 'refs.bib:4');
    assert.match(await page.locator('[data-testid="workspace-toolbar"]').innerText(), /refs\.bib:4 BibTeX: I was expecting/);
    await screenshot(page, 'workspace-compile-bib-error');
    // The .bib is no part of the assembled manuscript, but a file of the folder: its jump opens it at the line.
    await jumpOpensBibAt(page, first, '  publisher = "Addison-Wesley",');
    assert.deepEqual(ws.errors.map(String), []);
  });
});

describe('a BibTeX warning about a line of the .bib', () => {
  let ws;
  let page;
  before(async () => {
    // The journal names a @string that only an abbreviations file of the publisher defines.
    ws = await citingWorkspace(`@article{zhang1999,
  author = "S. Zhang",
  title = "A Novel Thin-Film Transistor",
  journal = IEEE_J_EDL,
  year = "1999"
}
`);
    page = ws.page;
  });
  after(async () => ws?.close());

  it('is listed at that line of the .bib, and its jump opens the .bib there', async () => {
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    await page.locator('[data-testid="compiled-pdf"][data-pages="1"]').waitFor({ timeout: 120_000 });
    await page.locator('.ws-status-warnings').click();
    const log = page.getByLabel('Compile log');
    const row = log.locator('.ws-issue', { hasText: 'BibTeX: string name "ieee_j_edl" is undefined' });
    await row.waitFor();
    assert.equal(await row.locator('.ws-issue-where').innerText(), 'refs.bib:4');
    await jumpOpensBibAt(page, row, '  journal = IEEE_J_EDL,');
    assert.deepEqual(ws.errors.map(String), []);
  });
});

describe('an entry added to the .bib while LaTeX stops before BibTeX', () => {
  let ws;
  let page;
  before(async () => {
    ws = await openWorkspace({
      files: {
        'main.tex': String.raw`\documentclass{article}
\begin{document}
Sand moves~\cite{kopka1999}.
\bibliographystyle{plain}
\bibliography{refs}
\end{document}
`,
        'refs.bib': `@book{cullity1972,
  author = "B. D. Cullity",
  title = "Introduction to Magnetic Materials",
  publisher = "Addison-Wesley",
  year = "1972"
}
`,
      },
    });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
  });
  after(async () => ws?.close());

  it('is not listed as missing by the earlier BibTeX run', async () => {
    const log = page.getByLabel('Compile log');
    const missing = log.locator('.ws-issue', { hasText: 'Missing BibTeX entries: kopka1999.' });
    const compileShowing = async (text) => {
      await page.getByRole('button', { name: 'Compile', exact: true }).click();
      await waitFor(async () => (await log.count()) > 0 && (await log.textContent()).includes(text), `the compile log of the run with ${text}`, 120_000);
    };
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    await page.locator('[data-testid="compiled-pdf"][data-pages="1"]').waitFor({ timeout: 120_000 });
    await page.locator('.ws-status-warnings').click();
    await missing.waitFor();
    // LaTeX stops on an error: latexmk then runs LaTeX first on the next compile too, and BibTeX not at all.
    await changedOnDisk(ws, 'main.tex', ws.read('main.tex').replace('Sand moves', 'Sand \\flumeconst{} moves'), (t) => t.includes('flumeconst'), 'the text with the error');
    await compileShowing('\\flumeconst');
    await missing.waitFor();

    ws.write('refs.bib', `${ws.read('refs.bib')}
@book{kopka1999,
  author = "H. Kopka and P. W. Daly",
  title = "A Guide to LaTeX",
  publisher = "Addison-Wesley",
  year = "1999"
}
`);
    await changedOnDisk(ws, 'main.tex', ws.read('main.tex').replace('flumeconst', 'flumeconstb'), (t) => t.includes('flumeconstb'), 'the text with the other error');
    await compileShowing('\\flumeconstb');
    await log.locator('.ws-issue', { hasText: 'Undefined control sequence.' }).waitFor();
    assert.equal(await missing.count(), 0, await log.innerText());
    assert.deepEqual(ws.errors.map(String), []);
  });
});
