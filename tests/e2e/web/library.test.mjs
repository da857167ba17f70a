// The research library against the harness: files dropped on the table imported in drop order
// into the PDF store, a large library windowed, deletes with an engine fault, citing into a
// manuscript folder with a hand-written references.bib, attaching a PDF and retrying its indexing.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { engineRequest, launchBrowser, openPage, PAGE_DIR, ROOT, screenshot, serveStatic, startHarness } from './harness.mjs';

const ready = (page) => page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });

/** Real PDFs made by the stand-in's own test helper: one text line per entry. */
function makePdfs(files) {
  const script = `import json, sys\nsys.path.insert(0, ${JSON.stringify(join(ROOT, 'engine/tests'))})\nfrom pdfs import make_pdf\nfor path, lines in json.loads(sys.argv[1]): make_pdf(path, [lines])`;
  const run = spawnSync('python3', ['-c', script, JSON.stringify(files)], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
}

async function waitFor(check, what, timeout = 20_000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const HAND_BIB = '% kept by hand\n@book{knuth1984, title = {The {\\TeX}book}, author = {Donald Knuth}, year = 1984}\n';

/**
 * The whole page on a fresh harness whose engine starts with `env` (its fault switches), for the
 * enclosing suite. `at` holds the page, its errors, the harness and `files`, a folder under the
 * harness's home for the test's own files.
 */
function libraryPage(env) {
  const at = { page: null, harness: null, errors: null, files: null };
  let server;
  let browser;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    at.harness = await startHarness({ env });
    at.files = join(at.harness.base, 'home', 'incoming');
    mkdirSync(at.files, { recursive: true });
    ({ page: at.page, errors: at.errors } = await openPage(browser, at.harness, server.url));
    await ready(at.page);
  });
  after(async () => {
    await browser?.close();
    await at.harness?.stop();
    await server?.close();
  });
  const table = () => at.page.getByRole('listbox', { name: 'Library papers' });
  return {
    at,
    table,
    row: (title) => table().getByRole('option').filter({ hasText: title }),
    async toLibrary() {
      await at.page.keyboard.press('Control+2');
      await table().or(at.page.getByText('This library is empty.')).first().waitFor();
    },
  };
}

describe('research library against the harness', () => {
  // Deleting a paper whose id starts with "locked" fails in the engine.
  const { at, table, row, toLibrary } = libraryPage({ OSKEL_STANDIN_ROUTE_ERROR: 'DELETE /v1/references/locked*=500:database is locked' });
  let harness;
  let page;
  let errors;
  let files;
  before(() => ({ harness, page, errors, files } = at));
  const storeDir = () => join(harness.dataDir, 'com.oskel.desktop', 'library', 'pdfs');

  it('imports a dropped .bib and two PDFs into the store, the engine reading them in drop order', async () => {
    const bib = join(files, 'refs.bib');
    writeFileSync(bib, '@string{j = "Journal of Drops"}\n@article{drop1, title = {Dropped entry one}, journal = j, year = 2020}\n@article{drop2, title = {Dropped entry two}, journal = j # " Letters", year = 2021}\n');
    const pdfA = join(files, 'alpha.pdf');
    const pdfB = join(files, 'beta.pdf');
    makePdfs([
      [pdfA, ['Alpha study of dropping', 'doi 10.5555/alpha.1 2019']],
      [pdfB, ['Beta report on queues', 'Published 2018']],
    ]);
    await toLibrary();
    await page.getByText('This library is empty.').waitFor();
    const box = await page.locator('.lib-empty-panel').boundingBox();
    await harness.drop([bib, pdfA, pdfB], { x: box.x + box.width / 2, y: box.y + box.height / 2 });

    const toast = page.getByRole('status', { name: 'Import progress' });
    await toast.waitFor();
    await toast.getByText(/PDFs ready to search|Imported/).waitFor({ timeout: 30_000 });
    assert.deepEqual(await toast.locator('.lib-toast-name').allTextContents(), ['refs.bib', 'alpha.pdf', 'beta.pdf']);
    await screenshot(page, 'library-import-toast');

    const steps = harness
      .engineRequests()
      .filter((r) => r.method === 'POST' && ['/v1/references/import', '/v1/references/import-pdf', '/v1/index/paper'].includes(r.path))
      .map((r) => `${r.path} ${JSON.parse(r.body).file_path?.split('/').pop() ?? JSON.parse(r.body).format}`);
    // The .bib alone first; then the PDFs read one after the other, each indexed after it was read
    // (the start of one's indexing may overlap the reading of the next).
    assert.deepEqual(steps.filter((s) => !s.startsWith('/v1/index/')), ['/v1/references/import bibtex', '/v1/references/import-pdf alpha.pdf', '/v1/references/import-pdf beta.pdf']);
    for (const name of ['alpha.pdf', 'beta.pdf']) assert.ok(steps.indexOf(`/v1/index/paper ${name}`) > steps.indexOf(`/v1/references/import-pdf ${name}`), steps.join('\n'));
    assert.equal(steps.length, 5);

    const papers = (await engineRequest(harness, 'GET', '/v1/references')).references;
    assert.equal(papers.length, 4);
    for (const paper of papers.filter((p) => p.source === 'pdf')) {
      assert.ok(existsSync(join(storeDir(), paper.paper_id)), `store folder of ${paper.paper_id}`);
    }
    await row('Dropped entry two').waitFor();
    assert.match(await row('Dropped entry two').innerText(), /Journal of Drops Letters/);
    // Every task ready: the toast leaves by itself.
    await toast.waitFor({ state: 'detached', timeout: 15_000 });
  });

  it('deletes three papers with one failing, and the other two store folders are gone', async () => {
    for (const [id, title] of [['locked-1', 'Locked paper'], ['gone-1', 'Gone paper one'], ['gone-2', 'Gone paper two']]) {
      await engineRequest(harness, 'POST', '/v1/references', { paper_id: id, title, authors: [], year: 2000 });
      mkdirSync(join(storeDir(), id), { recursive: true });
      writeFileSync(join(storeDir(), id, 'copy.pdf'), '%PDF-1.4\n');
    }
    await page.evaluate(() => window.dispatchEvent(new Event('engine:recovered')));
    await row('Gone paper two').waitFor();
    // Readers of two of them, the first kept open (a preview gives way to the next one opened).
    const chip = (title) => page.locator('.tab-chip').filter({ hasText: title });
    for (const [id, title] of [['locked-1', 'Locked paper'], ['gone-1', 'Gone paper one']]) {
      const filePath = join(storeDir(), id, 'copy.pdf');
      await page.evaluate((t) => window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: t })), { filePath, title, paperId: id });
      await chip(title).waitFor();
      if (id === 'locked-1') await chip(title).dblclick();
    }
    await toLibrary();
    await row('Locked paper').click();
    await row('Gone paper one').click({ modifiers: ['Control'] });
    await row('Gone paper two').click({ modifiers: ['Control'] });
    await page.getByText('3 references selected').waitFor();
    await row('Gone paper two').click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Reference actions' });
    await menu.getByRole('menuitem', { name: 'Delete from library…' }).click();
    await menu.getByText('Delete 3 references from the library?').waitFor();
    await menu.getByRole('button', { name: 'Delete' }).click();
    await page.getByText(/^Couldn't delete 1 of 3 references — database is locked$/).waitFor();
    await waitFor(() => !existsSync(join(storeDir(), 'gone-1')) && !existsSync(join(storeDir(), 'gone-2')), 'the deleted papers’ store folders to go');
    assert.ok(existsSync(join(storeDir(), 'locked-1')), 'the paper that failed keeps its PDFs');
    await row('Locked paper').waitFor();
    await row('Gone paper one').waitFor({ state: 'detached' });
    // The deleted paper's reader closed with it; the one whose delete failed stays.
    await chip('Gone paper one').waitFor({ state: 'detached' });
    assert.equal(await chip('Locked paper').count(), 1);
  });

  it('cites into a manuscript from the context menu, keeping the hand-written entries and re-reading the open file', async () => {
    const folder = join(harness.base, 'home', 'papers', 'thesis');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'draft.txt'), 'Notes that cite the library.\n');
    writeFileSync(join(folder, 'references.bib'), HAND_BIB);
    await harness.answerNextDialog([folder]);
    await harness.emit('menu:command', 'open-manuscript');
    await page.waitForFunction(() => document.querySelector('.tab-body:not([hidden])')?.getAttribute('data-tab-id')?.startsWith('workspace:/'));
    await page.getByRole('button', { name: 'Files', exact: true }).click();
    const bibItem = page.locator('[role="treeitem"][data-path="references.bib"]');
    await bibItem.waitFor({ timeout: 20_000 });
    await bibItem.click();
    const editor = page.locator('.tab-body:not([hidden]) .cm-content').first();
    await page.waitForFunction(() => [...document.querySelectorAll('.tab-body:not([hidden]) .cm-content')].some((e) => e.textContent.includes('kept by hand')));

    await toLibrary();
    // Coming back refreshes the list: a row found before the refresh lands can be another paper's
    // place by the time the click arrives. The menu must open on this paper alone.
    const menu = page.getByRole('menu', { name: 'Reference actions' });
    await waitFor(async () => {
      await row('Dropped entry one').click({ button: 'right' });
      await menu.waitFor();
      const only = (await row('Dropped entry one').getAttribute('aria-selected')) === 'true' && (await table().locator('[aria-selected="true"]').count()) === 1;
      if (!only) await page.keyboard.press('Escape');
      return only;
    }, 'the menu open on "Dropped entry one" alone');
    await menu.getByRole('menuitem', { name: 'Add to manuscript bibliography' }).click();
    await menu.getByRole('menuitem', { name: 'thesis' }).click();
    await page.getByText('Added 1 reference to “thesis” — references.bib updated (1 entry).').waitFor({ timeout: 20_000 });
    const text = readFileSync(join(folder, 'references.bib'), 'utf8');
    assert.ok(text.startsWith(HAND_BIB), text);
    assert.match(text, /@article\{drop1,\n {2}title = \{Dropped entry one\}/);
    // Nothing was saved on the side: the folder had no change to keep, so no version is needed.
    const versions = await harness.invoke('project_list_versions', { root: folder });
    assert.ok(!versions.some((v) => v.message.includes('Before updating references.bib')), JSON.stringify(versions));

    await page.keyboard.press('Control+5');
    await page.waitForFunction(() => [...document.querySelectorAll('.tab-body:not([hidden]) .cm-content')].some((e) => e.textContent.includes('Dropped entry one')), null, { timeout: 20_000 });
    assert.match(await editor.innerText(), /kept by hand/);
    await screenshot(page, 'library-cited-bib');
  });

  it('adds a paper from the workspace Refs panel and cites it at the caret', async () => {
    const folder = join(harness.base, 'home', 'papers', 'thesis');
    await page.keyboard.press('Control+5');
    await page.locator('[role="treeitem"][data-path="draft.txt"]').click();
    await page.waitForFunction(() => [...document.querySelectorAll('.tab-body:not([hidden]) .cm-content')].some((e) => e.textContent.includes('Notes that cite')));
    // A saved edit is followed by an automatic version: the folder then has nothing new to keep,
    // and adding a paper must still write references.bib.
    const editorNow = page.locator('.tab-body:not([hidden]) .cm-content').first();
    await editorNow.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' More notes.');
    await page.keyboard.press('Control+s');
    await waitFor(async () => (await harness.invoke('project_list_versions', { root: folder })).some((v) => v.message === 'Auto-saved version'), 'the automatic version after the save');
    await page.getByRole('button', { name: 'Refs', exact: true }).click();
    const refs = page.locator('.ws-refs');
    await refs.getByLabel('Bibliography').getByText('Dropped entry one').waitFor({ timeout: 20_000 });
    await refs.getByRole('searchbox', { name: 'Search your library to cite' }).or(refs.getByRole('textbox', { name: 'Search your library to cite' })).fill('entry two');
    await refs.getByRole('button', { name: 'Add Dropped entry two to this manuscript' }).click();
    await refs.getByText('references.bib — 2 entries').waitFor({ timeout: 20_000 });
    const text = readFileSync(join(folder, 'references.bib'), 'utf8');
    assert.ok(text.startsWith(HAND_BIB), text);
    assert.deepEqual([...text.matchAll(/^@\w+\{([^,]+),/gm)].map((m) => m[1]), ['knuth1984', 'drop1', 'drop2']);

    const editor = page.locator('.tab-body:not([hidden]) .cm-content').first();
    await editor.click();
    await page.keyboard.press('Control+End');
    await refs.getByRole('button', { name: 'Cite Dropped entry two' }).click();
    await page.waitForFunction(() => [...document.querySelectorAll('.tab-body:not([hidden]) .cm-content')].some((e) => e.textContent.includes('More notes.\\cite{drop2}')));
    await screenshot(page, 'library-refs-panel');
  });

  it('adds and cites from the Refs panel with the keyboard alone', async () => {
    const folder = join(harness.base, 'home', 'papers', 'thesis');
    await engineRequest(harness, 'POST', '/v1/references', { paper_id: 'keys-1', title: 'Typed entry three', authors: ['Ada Lovelace'], year: 2003 });
    await page.keyboard.press('Control+5');
    const refs = page.locator('.ws-refs');
    // The panel reads the library when it is shown.
    await page.getByRole('button', { name: 'Files', exact: true }).click();
    await page.getByRole('button', { name: 'Refs', exact: true }).click();
    const editor = page.locator('.tab-body:not([hidden]) .cm-content').first();
    await editor.click();
    await page.keyboard.press('Control+End');
    const search = refs.getByRole('textbox', { name: 'Search your library to cite' });
    await search.focus();
    await page.keyboard.type('typed entry');
    const add = refs.getByRole('button', { name: 'Add Typed entry three to this manuscript' });
    await add.waitFor({ timeout: 20_000 });
    await add.focus();
    await page.keyboard.press('Enter');
    await refs.getByText('references.bib — 3 entries').waitFor({ timeout: 20_000 });
    assert.match(readFileSync(join(folder, 'references.bib'), 'utf8'), /title = \{Typed entry three\}/);
    // The add button is gone; the keys go on from the search field, and back up to the new entry's cite.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search your library to cite');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Cite Typed entry three');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('.tab-body:not([hidden]) .cm-content')].some((e) => /\\cite\{[^}]+\}$/.test(e.textContent.trimEnd()) && e.textContent.includes('\\cite{drop2}\\cite{')));
  });

  it('attaches a PDF through the dialog and retries indexing after it failed', async () => {
    await engineRequest(harness, 'POST', '/v1/references', { paper_id: 'attach-1', title: 'Needs a file', authors: ['Ada Lovelace'], year: 2001 });
    const broken = join(files, 'broken.pdf');
    writeFileSync(broken, 'not really a PDF');
    await toLibrary();
    await page.evaluate(() => window.dispatchEvent(new Event('engine:recovered')));
    await row('Needs a file').click();
    const detail = page.locator('.lib-detail');
    await detail.getByText('No file attached yet.').waitFor();
    await harness.answerNextDialog([broken]);
    await detail.getByRole('button', { name: 'Attach a PDF' }).click();
    await detail.getByRole('button', { name: 'Retry indexing' }).waitFor({ timeout: 20_000 });
    await detail.getByText('Indexing failed').waitFor();
    await row('Needs a file').getByRole('img', { name: 'Indexing failed' }).waitFor();

    // The stored copy is replaced by a readable PDF, then indexing is retried.
    const stored = join(storeDir(), 'attach-1', 'broken.pdf');
    assert.ok(existsSync(stored));
    makePdfs([[stored, ['Needs a file, now readable']]]);
    await detail.getByRole('button', { name: 'Retry indexing' }).click();
    await detail.getByRole('button', { name: 'Retry indexing' }).waitFor({ state: 'detached', timeout: 20_000 });
    assert.equal(await detail.getByText('Indexing failed').count(), 0);
    const job = harness.engineRequests().filter((r) => r.path === '/v1/index/paper').pop();
    assert.equal(JSON.parse(job.body).file_path, stored);
    await screenshot(page, 'library-detail');
  });

  it('names a paper by what it has: no separator stands for missing authors or venue', async () => {
    await engineRequest(harness, 'POST', '/v1/references', { paper_id: 'bare-1', title: 'Only a year is known', year: 2011 });
    await engineRequest(harness, 'POST', '/v1/references', { paper_id: 'bare-2', title: 'Authors and a venue', authors: ['Ada Lovelace'], venue: 'Notes' });
    await toLibrary();
    await page.evaluate(() => window.dispatchEvent(new Event('engine:recovered')));
    const facts = page.locator('.lib-detail > .lib-muted').first();
    for (const [title, expected] of [['Only a year is known', '2011'], ['Authors and a venue', 'Ada Lovelace · Notes']]) {
      await row(title).click();
      await page.locator('.lib-detail-title', { hasText: title }).waitFor();
      assert.equal(await facts.textContent(), expected);
    }
  });

  it('keeps only a few dozen rows in the page for 10,000 papers', async () => {
    const entries = Array.from({ length: 10_000 }, (_, i) => `@article{big${i}, title = {Windowed paper number ${i}}, author = {Row, Ada}, year = ${1950 + (i % 70)}, journal = {Scroll Letters}}`);
    const reply = await engineRequest(harness, 'POST', '/v1/references/import', { content: entries.join('\n'), format: 'bibtex' });
    assert.equal(reply.added, 10_000);
    await toLibrary();
    await page.evaluate(() => window.dispatchEvent(new Event('engine:recovered')));
    const before = (await engineRequest(harness, 'GET', '/v1/references')).references.length;
    await page.getByText(`${before} in library`).waitFor({ timeout: 30_000 });
    const rendered = await table().getByRole('option').count();
    assert.ok(rendered > 10 && rendered < 80, `${rendered} rows in the page`);
    await table().evaluate((el) => {
      el.scrollTop = el.scrollHeight / 2;
    });
    // Rows near the middle replace the first ones; the page still holds only a window of them.
    await page.waitForFunction(() => [...document.querySelectorAll('.lib-rows > .lib-row')].every((r) => Number(r.dataset.index) > 4000));
    assert.ok((await table().getByRole('option').count()) < 80);

    await page.getByRole('searchbox', { name: 'Search your library' }).fill('number 9999');
    await page.getByText('1 in library').waitFor();
    await row('Windowed paper number 9999').click();
    await page.locator('.lib-detail-title', { hasText: 'Windowed paper number 9999' }).waitFor();
    await page.getByRole('searchbox', { name: 'Search your library' }).fill('');
    await screenshot(page, 'library-large');
    assert.deepEqual(errors, []);
  });

  it('shows a new search, collection or filter from its first row, not at the old scroll position', async () => {
    const entries = [];
    for (let i = 0; i < 400; i++) {
      entries.push(`@article{ssa${i}, title = {Scrollsearch alpha ${String(i).padStart(3, '0')}}, author = {Row, Ada}, year = 1990}`);
      entries.push(`@article{ssb${i}, title = {Scrollsearch beta ${String(i).padStart(3, '0')}}, author = {Row, Ada}, year = 1991}`);
    }
    await engineRequest(harness, 'POST', '/v1/references/import', { content: entries.join('\n'), format: 'bibtex' });
    await toLibrary();
    await page.evaluate(() => window.dispatchEvent(new Event('engine:recovered')));
    const search = page.getByRole('searchbox', { name: 'Search your library' });
    const firstShown = () =>
      table().evaluate((el) => {
        const top = el.getBoundingClientRect().top + (el.querySelector('.lib-head')?.getBoundingClientRect().height ?? 0);
        const rows = [...el.querySelectorAll('.lib-rows > .lib-row')].filter((r) => r.getBoundingClientRect().bottom > top + 2);
        rows.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
        return { scrollTop: el.scrollTop, index: rows[0]?.dataset.index, title: rows[0]?.querySelector('.lib-cell-title')?.textContent ?? '' };
      });
    const scrollDown = () =>
      table().evaluate((el) => {
        el.scrollTop = el.scrollHeight * 0.6;
      });

    await search.fill('Scrollsearch');
    await page.getByText('800 in library').waitFor();
    await scrollDown();
    await page.waitForFunction(() => document.querySelector('.lib-table').scrollTop > 1000);
    await search.fill('Scrollsearch beta');
    await page.getByText('400 in library').waitFor();
    await waitFor(async () => (await firstShown()).scrollTop === 0, 'the table scrolled to its top').catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await firstShown())}`);
    });
    const first = await firstShown();
    assert.equal(first.index, '0');
    assert.match(first.title, /^Scrollsearch beta \d{3}/);

    // A filter change is a new set of results too.
    await scrollDown();
    await page.waitForFunction(() => document.querySelector('.lib-table').scrollTop > 1000);
    await page.getByRole('button', { name: 'Filter' }).click();
    await page.getByRole('menu', { name: 'Library filters' }).getByText('DOI', { exact: true }).click();
    await page.getByRole('menu', { name: 'Library filters' }).getByText('No DOI', { exact: true }).click();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Remove No DOI filter' }).waitFor();
    await waitFor(async () => (await firstShown()).scrollTop === 0, 'the filtered table scrolled to its top').catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await firstShown())}`);
    });
    assert.equal((await firstShown()).index, '0');
    await page.getByRole('button', { name: 'Remove No DOI filter' }).click();
    await search.fill('');
    assert.deepEqual(errors, []);
  });

  it('brings a row chosen with the arrow keys into view below the sticky header, not under it', async () => {
    // The papers of the test above: 400 rows, enough to scroll.
    const search = page.getByRole('searchbox', { name: 'Search your library' });
    await search.fill('Scrollsearch alpha');
    await page.getByText('400 in library').waitFor();
    // How much of the selected row the header leaves visible, and the row's index.
    const selectedRow = () =>
      table().evaluate((el) => {
        const row = el.querySelector('.lib-rows > .lib-row[aria-selected="true"]');
        if (!row) return null;
        const head = el.querySelector('.lib-head').getBoundingClientRect();
        const r = row.getBoundingClientRect();
        return { index: Number(row.dataset.index), belowHeader: r.top - head.bottom, aboveBottom: el.getBoundingClientRect().bottom - r.bottom };
      });
    const cases = [
      // Nothing selected, the table scrolled down: ArrowUp selects the first row and shows it.
      { what: 'the first row', scrollTo: 3000, clickIndex: null, key: 'ArrowUp', index: 0 },
      // The selected row at the top edge of the window: ArrowUp goes to the row above, out of view.
      { what: 'the row above the window', scrollTo: 32 * 120, clickIndex: 120, key: 'ArrowUp', index: 119 },
    ];
    for (const c of cases) {
      // Escape in the table clears the selection (in the search field it would clear the search).
      await table().focus();
      await page.keyboard.press('Escape');
      await page.getByText('400 in library').waitFor();
      assert.equal(await selectedRow(), null);
      await table().evaluate((el, top) => {
        el.scrollTop = top;
      }, c.scrollTo);
      await page.waitForFunction((top) => Math.abs(document.querySelector('.lib-table').scrollTop - top) < 2, c.scrollTo);
      if (c.clickIndex !== null) {
        // The row that stands right below the header once scrolled: clicked, then its window edge set again.
        await table().locator(`.lib-rows > .lib-row[data-index="${c.clickIndex}"] .lib-cell-title`).click();
        await table().evaluate((el, index) => {
          const row = el.querySelector(`.lib-rows > .lib-row[data-index="${index}"]`);
          el.scrollTop += row.getBoundingClientRect().top - el.querySelector('.lib-head').getBoundingClientRect().bottom;
        }, c.clickIndex);
      }
      await page.keyboard.press(c.key);
      await waitFor(async () => (await selectedRow())?.index === c.index, `${c.what} selected`).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await selectedRow())}`);
      });
      await waitFor(async () => (await selectedRow()).belowHeader >= -0.5, `${c.what} below the header`).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await selectedRow())}`);
      });
      assert.ok((await selectedRow()).aboveBottom >= -0.5, c.what);
    }
    await page.keyboard.press('Escape');
    await search.fill('');
    assert.deepEqual(errors, []);
  });
});

describe('library failures against the harness', () => {
  // Saving one paper and asking for suggestions fail in the engine; imports still work.
  const lib = libraryPage({ OSKEL_STANDIN_ROUTE_ERROR: 'POST /v1/references=507:disk full;POST /v1/citations/suggest=503:search index is rebuilding' });
  let harness;
  let page;
  let errors;
  let files;
  before(() => ({ harness, page, errors, files } = lib.at));
  const row = lib.row;
  const detail = () => page.locator('.lib-detail');
  const noSelection = () => page.getByText('Select a paper to see its details.');
  const toLibrary = async () => {
    await lib.toLibrary();
    await page.evaluate(() => window.dispatchEvent(new Event('engine:recovered')));
  };

  it('takes back the saved mark of a cited work when saving it fails, with a toast', async () => {
    const pdf = join(files, 'citing.pdf');
    makePdfs([[pdf, ['A paper that cites others', 'Published 2020', 'References', '[1] A. Writer. Failing Disks Considered Harmful. Journal of Storage, 3:1-9, 2017.']]]);
    // As the page does: the user's pick is copied into the PDF store, and the engine reads the copy.
    await harness.pickPdfs([pdf]);
    const stored = await harness.invoke('library_store_pdf', { paperId: 'citing-1', sourcePath: pdf });
    const { paper } = await engineRequest(harness, 'POST', '/v1/references/import-pdf', { file_path: stored.path, paper_id: 'citing-1' });
    const cited = await engineRequest(harness, 'GET', `/v1/references/${encodeURIComponent(paper.paper_id)}/citations`);
    assert.deepEqual(cited.references.map((w) => w.title), ['Failing Disks Considered Harmful']);

    await toLibrary();
    await row('A paper that cites others').click();
    await detail().getByRole('button', { name: 'Cited references' }).click();
    const work = detail().locator('.lib-cited-row', { hasText: 'Failing Disks Considered Harmful' });
    await work.getByRole('button', { name: '+ Save' }).click();
    await page.locator('.kit-toast-error', { hasText: "Couldn't save to library — disk full" }).waitFor();
    await work.getByRole('button', { name: '+ Save' }).waitFor();
    assert.equal(await work.getByText('saved ✓').count(), 0);
    assert.ok(harness.engineRequests().some((r) => r.method === 'POST' && r.path === '/v1/references' && JSON.parse(r.body).title === 'Failing Disks Considered Harmful'));
    const titles = (await engineRequest(harness, 'GET', '/v1/references')).references.map((r) => r.title);
    assert.ok(!titles.includes('Failing Disks Considered Harmful'), JSON.stringify(titles));
  });

  it('tells a failed copy of the citekey instead of showing it copied', async () => {
    const reply = await engineRequest(harness, 'POST', '/v1/references/import', { content: '@article{copyme2019, title = {Paper whose key is copied}, year = 2019}\n', format: 'bibtex' });
    assert.equal(reply.added, 1);
    await toLibrary();
    await row('Paper whose key is copied').click();
    const key = detail().getByRole('button', { name: 'Copy citekey copyme2019' });
    await key.waitFor();
    // The window's clipboard refuses the write, as it does when another program holds it or the page lacks the focus.
    await page.evaluate(() => Object.defineProperty(navigator.clipboard, 'writeText', { configurable: true, value: () => Promise.reject(new Error('the clipboard refused the text')) }));
    await key.click();
    await page.locator('.kit-toast-error', { hasText: "Couldn't copy to the clipboard — the clipboard refused the text" }).waitFor();
    assert.equal(await detail().getByRole('button', { name: 'Copied' }).count(), 0);
    await page.evaluate(() => delete navigator.clipboard.writeText);
  });

  it('shows the empty state when the selected or opened paper is gone from the engine', async () => {
    const reply = await engineRequest(harness, 'POST', '/v1/references/import', {
      content: '@article{stay1, title = {Paper that stays}, year = 2011}\n@article{gone1, title = {Paper deleted elsewhere}, year = 2012}\n',
      format: 'bibtex',
    });
    assert.equal(reply.added, 2);
    const idOf = async (title) => (await engineRequest(harness, 'GET', '/v1/references')).references.find((r) => r.title === title).paper_id;
    const goneId = await idOf('Paper deleted elsewhere');
    await toLibrary();
    await row('Paper deleted elsewhere').click();
    await detail().locator('.lib-detail-title', { hasText: 'Paper deleted elsewhere' }).waitFor();

    await engineRequest(harness, 'DELETE', `/v1/references/${encodeURIComponent(goneId)}`);
    await page.evaluate(() => window.dispatchEvent(new Event('engine:recovered')));
    await row('Paper deleted elsewhere').waitFor({ state: 'detached' });
    await noSelection().waitFor();
    assert.equal(await detail().count(), 0);

    // Opening a paper by id (as the common citations do) that no longer exists replaces the detail shown.
    await row('Paper that stays').click();
    await detail().locator('.lib-detail-title', { hasText: 'Paper that stays' }).waitFor();
    await page.evaluate((id) => window.dispatchEvent(new CustomEvent('kivo:select-paper', { detail: { id } })), goneId);
    await noSelection().waitFor();
    assert.equal(await detail().count(), 0);
    // The list was read again for the unknown id, and the one paper that stays is still listed.
    await row('Paper that stays').waitFor();
  });

  it('says so when the suggestion request fails instead of reporting no matches', async () => {
    const folder = join(harness.base, 'home', 'papers', 'disks');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nFailing disks considered harmful.\n\\end{document}\n');
    await harness.answerNextDialog([folder]);
    await harness.emit('menu:command', 'open-manuscript');
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Refs', exact: true }).click();
    const suggestions = page.locator('.ws-refs').getByRole('region', { name: 'Suggestions' });
    await suggestions.getByRole('button', { name: 'Suggest citations' }).click();
    await suggestions.locator('.lib-error', { hasText: "Couldn't get suggestions: search index is rebuilding" }).waitFor();
    assert.equal(await suggestions.getByText('No local citations matched this draft.').count(), 0);
    const asked = harness.engineRequests().filter((r) => r.method === 'POST' && r.path === '/v1/citations/suggest');
    assert.equal(asked.length, 1);
    assert.match(JSON.parse(asked[0].body).manuscript_text, /Failing disks considered harmful/);
    assert.deepEqual(errors, []);
  });
});

// Real material from Debian's TeX packages: a few hundred entries of TUGboat's own
// bibliography, biblatex's examples, and bibliography-style demonstrations shipped as PDFs.
const TUGBOAT = '/usr/share/texlive/texmf-dist/bibtex/bib/beebe/tugboat.bib';
const BIBLATEX_EXAMPLES = '/usr/share/texlive/texmf-dist/bibtex/bib/biblatex/biblatex/biblatex-examples.bib';
const ECON_PDFS = ['econ-abbr', 'econ-aea', 'econ-b', 'econ-jet'].map((n) => `/usr/share/doc/texlive-doc/bibtex/econ-bst/customization/${n}.pdf`);

function debianFile(path) {
  assert.ok(existsSync(path), `${path} is missing: install texlive-bibtex-extra (scripts/install-deps.sh)`);
  return path;
}

/** The first `n` entries of TUGboat's bibliography with its preamble and strings. */
function tugboatExcerpt(n) {
  const text = readFileSync(debianFile(TUGBOAT), 'utf8');
  const starts = [...text.matchAll(/^@Article\{/gm)].map((m) => m.index);
  return text.slice(0, starts[n]);
}

/** How many entries BibTeX itself reads in a file: every entry of \nocite{*} becomes a \bibitem. */
function bibtexCount(dir, file) {
  writeFileSync(join(dir, 'count.aux'), `\\citation{*}\n\\bibdata{${file.replace(/\.bib$/, '')}}\n\\bibstyle{plain}\n`);
  const run = spawnSync('bibtex', ['-terse', 'count'], { cwd: dir, encoding: 'utf8' });
  assert.ok(existsSync(join(dir, 'count.bbl')), `bibtex did not run: ${run.stdout}${run.stderr}`);
  return (readFileSync(join(dir, 'count.bbl'), 'utf8').match(/\\bibitem/g) ?? []).length;
}

describe('real bibliographies and PDFs against the harness', () => {
  const { at, row, toLibrary } = libraryPage({});
  const toast = () => at.page.getByRole('status', { name: 'Import progress' });
  const task = (name) => toast().locator('.lib-toast-task', { hasText: name });

  it('imports TUGboat and biblatex examples, saying what became of every entry as BibTeX counts them', async () => {
    const { page, harness, files } = at;
    const tug = join(files, 'tugboat-excerpt.bib');
    writeFileSync(tug, tugboatExcerpt(300));
    const examples = join(files, 'biblatex-examples.bib');
    writeFileSync(examples, readFileSync(debianFile(BIBLATEX_EXAMPLES)));
    const counts = { 'tugboat-excerpt.bib': bibtexCount(files, 'tugboat-excerpt.bib'), 'biblatex-examples.bib': bibtexCount(files, 'biblatex-examples.bib') };
    assert.deepEqual(counts, { 'tugboat-excerpt.bib': 300, 'biblatex-examples.bib': 92 });

    await toLibrary();
    const box = await page.locator('.lib-empty-panel').boundingBox();
    await harness.drop([tug, examples], { x: box.x + box.width / 2, y: box.y + box.height / 2 });
    await toast().waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.lib-toast-task')].length === 2 && [...document.querySelectorAll('.lib-toast-task')].every((t) => !['queued', 'importing'].includes(t.dataset.status)), null, { timeout: 120_000 });

    let library = 0;
    for (const [name, count] of Object.entries(counts)) {
      const note = await task(name).locator('.lib-toast-task-text > span').nth(1).innerText();
      const m = /^Added ([\d,]+)(?: · ([\d,]+) already in library)?(?: · ([\d,]+) repeated in the file)?(?: · ([\d,]+) skipped)?$/.exec(note);
      assert.ok(m, `${name}: ${note}`);
      const [added, dup, repeats, skipped] = [m[1], m[2] ?? '0', m[3] ?? '0', m[4] ?? '0'].map((x) => Number(x.replace(/,/g, '')));
      assert.equal(added + dup + repeats + skipped, count, `${name}: ${note}`);
      library += added;
      if (name === 'tugboat-excerpt.bib') assert.equal(added, 300, `a column in every issue is a new work each time: ${note}`);
      // The library started empty: entries the file holds twice are repeats, not papers it had.
      if (name === 'biblatex-examples.bib') assert.deepEqual([dup, repeats], [0, 4], note);
    }
    // Entries not added are findable by name and reason, and the toast waits until it is read.
    const report = task('biblatex-examples.bib').locator('details');
    await report.locator('summary').click();
    const lines = await report.locator('li').allInnerTexts();
    assert.ok(lines.some((l) => /^Skipped “set” \(line \d+\): no title or DOI$/.test(l)), lines.join('\n'));
    assert.ok(lines.some((l) => /^Repeated in the file: “knuth:ct:related” \(line \d+\) /.test(l)), lines.join('\n'));
    await page.waitForTimeout(6_000);
    await toast().waitFor();
    assert.equal((await engineRequest(harness, 'GET', '/v1/references')).references.length, library);

    // Titles keep their words: logos become text, math stays readable, biblatex venues are read.
    const papers = (await engineRequest(harness, 'GET', '/v1/references')).references;
    const titles = papers.map((p) => p.title);
    for (const title of titles) assert.doesNotMatch(title, /[\\{}$]/, title);
    assert.ok(titles.filter((t) => /\bTeX\b/.test(t)).length > 50, 'TUGboat titles keep “TeX”');
    assert.ok(titles.includes('The TeXbook'), 'biblatex’s knuth:ct:a');
    const byKey = Object.fromEntries(papers.map((p) => [p.citekey, p]));
    assert.equal(byKey.knuth1984?.title ?? byKey['knuth:ct:a'].title, 'The TeXbook');
    assert.equal(byKey['sigfridsson'].venue, 'Journal of Computational Chemistry');
    // A paper in a proceedings takes its venue from the crossref'd volume.
    assert.equal(byKey['moraux'].venue, 'Aristotle on Mind and the Senses');
    await page.getByRole('searchbox', { name: 'Search your library' }).fill('TeXbook');
    await row('The TeXbook').waitFor();
    await page.getByRole('searchbox', { name: 'Search your library' }).fill('');
  });

  it('keeps the selection a row’s context menu acts on while keys are pressed, and deletes that paper', async () => {
    const { page, harness } = at;
    const search = page.getByRole('searchbox', { name: 'Search your library' });
    const count = page.locator('.lib-count');
    const all = await count.textContent();
    await search.fill('TeX');
    await page.waitForFunction((before) => document.querySelector('.lib-count').textContent !== before, all);
    const options = at.page.getByRole('listbox', { name: 'Library papers' }).getByRole('option');
    // The import's toast still shows what it skipped: the row picked is the one level with its top,
    // so the menu opens where the toast is.
    const toastTop = (await toast().boundingBox()).y;
    const rows = await options.evaluateAll((els) => els.map((e) => ({ title: e.querySelector('.lib-cell-title .lib-ellipsis').textContent, y: e.getBoundingClientRect().top })));
    // Not the books the later tests delete.
    const unique = (j) => rows[j] && !/book|Typesetting/.test(rows[j].title) && rows.filter((r) => r.title === rows[j].title).length === 1;
    const candidates = rows.map((r, j) => j).filter((j) => j > 0 && unique(j) && unique(j + 1) && rows[j].y < toastTop);
    assert.ok(candidates.length > 0, JSON.stringify(rows));
    const i = candidates.at(-1);
    const [target, next] = [rows[i].title, rows[i + 1].title];
    const exact = (title) => options.filter({ has: page.locator('.lib-cell-title .lib-ellipsis').getByText(title, { exact: true }) });
    await exact(target).click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Reference actions' });
    await menu.waitFor();
    // A real right-click leaves the focus on the table (WebKitGTK's driver sends it as script events).
    const listbox = page.getByRole('listbox', { name: 'Library papers' });
    await listbox.focus();
    const covered = () =>
      menu.evaluate((m) =>
        [...m.querySelectorAll('[role=menuitem]')]
          .filter((item) => {
            const r = item.getBoundingClientRect();
            return !item.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
          })
          .map((item) => item.textContent),
      );
    await screenshot(page, 'library-context-menu-over-toast');
    assert.ok(await toast().isVisible(), 'the toast is up');
    assert.deepEqual(await covered(), []);
    const selected = () => options.and(page.locator('[aria-selected=true]')).locator('.lib-cell-title .lib-ellipsis').allTextContents();
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowDown']) await page.keyboard.press(key);
    assert.deepEqual(await selected(), [target]);
    assert.equal(await menu.count(), 1);
    // Escape closes the menu; the paper stays selected.
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.deepEqual(await selected(), [target]);
    await page.locator('.lib-detail-title', { hasText: target }).waitFor();
    // The keys move the selection again, and the closed menu does not come back with it.
    await page.keyboard.press('ArrowDown');
    await page.locator('.lib-detail-title', { hasText: next }).waitFor();
    assert.equal(await menu.count(), 0);
    await page.keyboard.press('ArrowUp');
    await page.locator('.lib-detail-title', { hasText: target }).waitFor();
    assert.equal(await menu.count(), 0);

    await exact(target).click({ button: 'right' });
    await listbox.focus();
    await page.keyboard.press('ArrowDown');
    await menu.getByRole('menuitem', { name: 'Delete from library…' }).click();
    await menu.getByText('Delete this reference from the library?').waitFor();
    await menu.getByRole('button', { name: 'Delete' }).click();
    await exact(target).waitFor({ state: 'detached' });
    const left = (await engineRequest(harness, 'GET', '/v1/references')).references.map((p) => p.title);
    assert.ok(!left.includes(target), `${target} is deleted`);
    assert.ok(left.includes(next), `${next} is kept`);
    await search.fill('');
  });

  it('shows the whole column chooser over the table, and it stays open while columns are toggled', async () => {
    const { page } = at;
    await page.getByRole('button', { name: 'Choose columns' }).click();
    const menu = page.getByRole('menu', { name: 'Columns' });
    await menu.waitFor();
    // Each entry is the element found at its own middle: nothing clips or covers it.
    const hidden = await menu.evaluate((m) =>
      [...m.querySelectorAll('[role=menuitemcheckbox]')]
        .filter((item) => {
          const r = item.getBoundingClientRect();
          const label = item.querySelector('.kit-menuitem-label').getBoundingClientRect();
          const at = document.elementFromPoint(label.left + label.width / 2, r.top + r.height / 2);
          return !item.contains(at) || label.right > innerWidth;
        })
        .map((item) => item.textContent),
    );
    await screenshot(page, 'library-columns-menu');
    assert.deepEqual(hidden, []);
    const header = page.locator('.lib-head');
    await menu.getByRole('menuitemcheckbox', { name: 'Cited by' }).click();
    await header.getByRole('button', { name: 'Sort by Cited by' }).waitFor();
    assert.equal(await menu.getByRole('menuitemcheckbox', { name: 'Cited by' }).getAttribute('aria-checked'), 'true');
    await menu.getByRole('menuitemcheckbox', { name: 'Cited by' }).click();
    await header.getByRole('button', { name: 'Sort by Cited by' }).waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });

  it('imports PDFs that cite the same work as different papers, and names a repeat and why', async () => {
    const { page, harness } = at;
    for (const pdf of ECON_PDFS) debianFile(pdf);
    if (await toast().count()) await page.getByRole('button', { name: 'Dismiss import progress' }).click();
    const before = (await engineRequest(harness, 'GET', '/v1/references')).references.length;
    await toLibrary();
    await page.getByRole('button', { name: 'Import references', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Import references' });
    // "Choose files" opens the host's own picker, so the chosen PDFs have paths.
    await harness.answerNextDialog([...ECON_PDFS, ECON_PDFS[0]]);
    await dialog.getByText('Choose files').click();
    await page.waitForFunction((n) => {
      const tasks = [...document.querySelectorAll('.lib-toast-task')];
      return tasks.length === n && tasks.every((t) => ['ready', 'duplicate', 'failed'].includes(t.dataset.status));
    }, ECON_PDFS.length + 1, { timeout: 60_000 });
    const statuses = await toast().locator('.lib-toast-task').evaluateAll((els) => els.map((e) => e.dataset.status));
    assert.deepEqual(statuses, ['ready', 'ready', 'ready', 'ready', 'duplicate'], (await toast().innerText()));
    await task('econ-abbr.pdf').last().getByText(/^Already in library — same file as “This document uses econ-abbr\.bst/).waitFor();
    const papers = (await engineRequest(harness, 'GET', '/v1/references')).references;
    assert.equal(papers.length, before + ECON_PDFS.length);
    // The DOI of the first cited work is not the paper's own.
    assert.ok(papers.every((p) => p.doi !== '10.1007/s00355-003-0260-8'), JSON.stringify(papers.map((p) => p.doi)));
    // The engine read copies in the PDF store, never the user's own files.
    const read = harness.engineRequests().filter((r) => r.method === 'POST' && r.path === '/v1/references/import-pdf').map((r) => JSON.parse(r.body).file_path);
    assert.ok(read.every((p) => p.startsWith(join(harness.dataDir, 'com.oskel.desktop', 'library', 'pdfs'))), read.join('\n'));
    const stored = readdirSync(join(harness.dataDir, 'com.oskel.desktop', 'library', 'pdfs'));
    assert.equal(stored.length, ECON_PDFS.length, `the repeat gave its copy back: ${stored}`);
    await page.getByRole('button', { name: 'Dismiss import progress' }).click();
  });

  it('deletes a selection once, showing progress, and reports the true outcome', async () => {
    const { page, harness } = at;
    const titles = ['Computers & Typesetting', 'The TeXbook', 'The METAFONTbook'];
    await toLibrary();
    await page.getByRole('searchbox', { name: 'Search your library' }).fill('book');
    await row(titles[1]).first().click();
    await row(titles[2]).first().click({ modifiers: ['Control'] });
    await page.getByText('2 references selected').waitFor();
    await page.getByRole('button', { name: 'Delete from library' }).click();
    const earlier = harness.engineRequests().length;
    const del = page.locator('.lib-detail').getByRole('button', { name: 'Delete', exact: true });
    // Two presses in one go, as an impatient hand gives them.
    await del.evaluate((b) => {
      b.click();
      b.click();
    });
    await page.getByText(/^Deleted 2 references$/).waitFor({ timeout: 20_000 });
    assert.equal(await page.getByText(/Couldn't delete/).count(), 0);
    const removes = harness.engineRequests().slice(earlier).filter((r) => r.method === 'DELETE' && r.path.startsWith('/v1/references/'));
    assert.equal(removes.length, 2, removes.map((r) => r.path).join('\n'));
    await page.getByRole('searchbox', { name: 'Search your library' }).fill('');
  });

  it('shows a failed attach only on its own paper', async () => {
    const { page } = at;
    await toLibrary();
    await page.getByRole('searchbox', { name: 'Search your library' }).fill('Aristotle');
    const [a, b] = ['Le De Anima dans la tradition grècque', "Aristotle's Theory of the Intellect and its Interpretation by Averroes"];
    await row(a).click();
    const detail = page.locator('.lib-detail');
    await at.harness.answerNextDialog([join(at.files, 'no-such-file.pdf')]);
    await detail.getByRole('button', { name: 'Attach a PDF' }).click();
    await detail.getByText(/^Attach PDF failed: /).waitFor({ timeout: 20_000 });
    await row(b).click();
    await detail.locator('.lib-detail-title', { hasText: b }).waitFor();
    assert.equal(await detail.getByText(/Attach PDF failed/).count(), 0);
    await row(a).click();
    await detail.locator('.lib-detail-title', { hasText: a }).waitFor();
    assert.equal(await detail.getByText(/Attach PDF failed/).count(), 1, 'its own paper still says so');
    await page.getByRole('searchbox', { name: 'Search your library' }).fill('');
    assert.deepEqual(at.errors, []);
  });
});

describe('the import toast at the window size', () => {
  // Slow job polling keeps the PDFs being analysed, so the toast stays in its busy form.
  const { at, toLibrary } = libraryPage({ OSKEL_STANDIN_ROUTE_DELAY: 'GET /v1/jobs/*=2' });

  it('reads its header on one line while PDFs are analysed', async () => {
    const { page, harness } = at;
    const pdfs = ECON_PDFS.map(debianFile);
    await toLibrary();
    const box = await page.locator('.lib-empty-panel').boundingBox();
    await harness.drop([debianFile(BIBLATEX_EXAMPLES), ...pdfs], { x: box.x + box.width / 2, y: box.y + box.height / 2 });
    const toast = page.getByRole('status', { name: 'Import progress' });
    await toast.getByRole('button', { name: 'Hide — analysis continues in the background' }).waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => /^Analyzing \d+ on this computer/.test(document.querySelector('.lib-toast-summary')?.textContent ?? ''), null, { timeout: 60_000 });
    await screenshot(page, 'library-import-toast-busy');
    // The lines its text takes on the screen: the distinct tops of the text's boxes.
    const lines = await toast.locator('.lib-toast-head').evaluate((head) => {
      const tops = [];
      const walker = document.createTreeWalker(head, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const rect of range.getClientRects()) {
          if (rect.width > 0 && !tops.some((top) => Math.abs(top - rect.top) < rect.height / 2)) tops.push(rect.top);
        }
      }
      return tops.length;
    });
    assert.equal(lines, 1, await toast.locator('.lib-toast-head').innerText());
  });
});

describe('a toast while the import progress is up', () => {
  // The PDF's analysis is held, so the import progress stays up in its long form.
  const { at, table, toLibrary } = libraryPage({ OSKEL_STANDIN_ROUTE_DELAY: 'GET /v1/jobs/*=120' });

  it('stacks a toast over itself at the bottom centre instead of drawing one across the other', async () => {
    const { page, harness } = at;
    await toLibrary();
    const box = await page.locator('.lib-empty-panel').boundingBox();
    await harness.drop([debianFile(BIBLATEX_EXAMPLES), debianFile(ECON_PDFS[0])], { x: box.x + box.width / 2, y: box.y + box.height / 2 });
    const toast = page.getByRole('status', { name: 'Import progress' });
    await toast.getByRole('button', { name: 'Hide — analysis continues in the background' }).waitFor({ timeout: 30_000 });
    await table().getByRole('option').first().click();
    const key = page.locator('.lib-detail').getByRole('button', { name: /^Copy citekey / });
    await key.waitFor();
    await page.evaluate(() => Object.defineProperty(navigator.clipboard, 'writeText', { configurable: true, value: () => Promise.reject(new Error('the clipboard is held')) }));
    await key.click();
    const notice = page.locator('.kit-toast-error', { hasText: "Couldn't copy to the clipboard — the clipboard is held" });
    await notice.waitFor();
    await page.evaluate(() => delete navigator.clipboard.writeText);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.lib-toast')).opacity === '1');
    const [progress, copy, viewport] = [await toast.boundingBox(), await notice.boundingBox(), await page.evaluate(() => ({ width: innerWidth, height: innerHeight }))];
    await screenshot(page, 'toasts-stacked');
    assert.ok(copy.y + copy.height <= progress.y, `the notice ${JSON.stringify(copy)} sits above the import progress ${JSON.stringify(progress)}`);
    assert.ok(progress.y + progress.height <= viewport.height, `the import progress ${JSON.stringify(progress)} stays in the window`);
    for (const shown of [progress, copy]) assert.ok(Math.abs(shown.x + shown.width / 2 - viewport.width / 2) <= 1, `centred: ${JSON.stringify(shown)}`);
    // Beside the stacked notices the page still takes clicks.
    const beside = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('.kit-toast-stack') === null, { x: 24, y: progress.y + progress.height / 2 });
    assert.ok(beside, 'the stack does not cover the page beside the notices');
  });
});
