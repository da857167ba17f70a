// Saving any file the document reads rebuilds the PDF: an \input file, the .bib and a figure, each
// edited and saved in the editor, show in the PDF after the background build and after Compile.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openWorkspace, waitFor } from './workspacePage.mjs';

const MAIN = String.raw`\documentclass{article}
\usepackage{graphicx}
\begin{document}
\input{sections/intro}
See \cite{k1}.\nocite{*}

\includegraphics{figs/fig}
\bibliographystyle{plain}
\bibliography{refs}
\end{document}
`;
const intro = (word) => `The introduction says ${word}.\n`;
const bib = (word) => `@book{k1, author={Ada Example}, title={{${word}}}, publisher={Press}, year={2020}}\n`;
const eps = (word) => `%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 300 40\n/Helvetica findfont 14 scalefont setfont\n5 15 moveto (${word}) show\nshowpage\n`;

describe('saving a file the document reads rebuilds the PDF', () => {
  let ws;
  let page;
  const pdf = () => page.locator('[data-testid="compiled-pdf"]');
  const idle = () => page.locator('[data-testid="workspace-toolbar"] button[aria-busy="false"]', { hasText: 'Compile' });
  /** The text of the newest PDF in the build folder. */
  const builtText = () => {
    const builds = join(ws.harness.dataDir, 'com.oskel.desktop', 'latex-builds');
    const [key] = readdirSync(builds);
    return execFileSync('pdftotext', [join(builds, key, 'main.pdf'), '-'], { encoding: 'utf8' });
  };
  const shows = (word) => waitFor(async () => (await pdf().innerText()).includes(word), `the PDF on screen shows ${word}`, 90_000);

  /** Opens `path` in its own editor, replaces its text by typing, and saves with Ctrl+S. */
  const editAndSave = async (path, text) => {
    await page.getByRole('button', { name: 'Files', exact: true }).click();
    const parts = path.split('/');
    for (let i = 1; i < parts.length; i++) {
      const folder = page.locator(`[role="treeitem"][data-path="${parts.slice(0, i).join('/')}"]`);
      if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.click();
    }
    await page.locator(`[role="treeitem"][data-path="${path}"]`).dblclick();
    const editor = page.locator(`.ws-source-editor[data-path="${path}"] .cm-content`);
    await editor.click();
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Delete');
    await page.keyboard.type(text);
    await page.keyboard.press('Control+s');
    await waitFor(() => ws.read(path) === text, `${path} saved as typed`);
  };

  before(async () => {
    ws = await openWorkspace({ files: { 'main.tex': MAIN, 'sections/intro.tex': intro('ALPHAONE'), 'refs.bib': bib('BETAONE'), 'figs/fig.eps': eps('GAMMAONE') } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    for (const word of ['ALPHAONE', 'BETAONE', 'GAMMAONE']) await shows(word);
    await idle().waitFor();
  });
  after(async () => ws?.close());

  for (const [path, make, stem] of [
    ['sections/intro.tex', intro, 'ALPHA'],
    ['refs.bib', bib, 'BETA'],
    ['figs/fig.eps', eps, 'GAMMA'],
  ]) {
    it(`${path}: the background build after its save, then Compile right after a save`, async () => {
      const compiles = await ws.calls('latex_compile');
      await editAndSave(path, make(`${stem}TWO`));
      await shows(`${stem}TWO`);
      assert.ok((await ws.calls('latex_compile')) > compiles, 'a build ran without a click');
      // Short messages that name the words found: a failure reads whole in CI's log.
      const words = (text) => [...new Set(text.match(new RegExp(`${stem}[A-Z]+`, 'g')) ?? [])].join(', ') || 'none of them';
      let built = builtText();
      assert.match(built, new RegExp(`${stem}TWO`), `the build folder's PDF holds ${stem}TWO after the background build; it shows ${words(built)}`);
      await idle().waitFor();

      // Saved and compiled at once: the background build of the earlier text is not reused.
      await editAndSave(path, make(`${stem}THREE`));
      await page.getByRole('button', { name: 'Compile', exact: true }).click();
      await shows(`${stem}THREE`);
      built = builtText();
      assert.match(built, new RegExp(`${stem}THREE`), `the build folder's PDF holds ${stem}THREE after Compile; it shows ${words(built)}`);
      const shown = await pdf().innerText();
      assert.doesNotMatch(shown, new RegExp(`${stem}TWO`), `the PDF on screen no longer shows ${stem}TWO after Compile; it shows ${words(shown)}`);
      await idle().waitFor();
    });
  }

  it('lists no problems for a document whose citations resolved', async () => {
    assert.equal(await page.locator('.ws-status-warnings').count(), 0);
    assert.deepEqual(ws.errors.map(String), []);
  });
});
