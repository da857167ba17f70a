import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { dragPanel, engineRequest, launchBrowser, openPage, PAGE_DIR, screenshot, serveStatic, startHarness } from './harness.mjs';

const ready = (page) => page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });
const session = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kivo.session.tabs') ?? 'null'));
const visibleTab = (page) => page.locator('.tab-body:not([hidden])');

describe('application frame against the harness', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  let folder;
  let root;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness();
    folder = join(harness.base, 'home', 'papers', 'thesis');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'main.tex'), '\\documentclass{article}\\begin{document}Hi\\end{document}\n');
    ({ page, errors } = await openPage(browser, harness, server.url));
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('starts on the home screen', async () => {
    await page.getByRole('heading', { name: 'Oskel' }).waitFor();
    await page.getByText('Pick up where you left off, or start something new.').waitFor();
    assert.equal(await page.locator('.home-card', { hasText: 'Add manuscript' }).locator('.home-card-caption').innerText(), 'New, open a folder, or connect via SSH');
    assert.equal(await page.locator('.tab-body').count(), 0);
    await screenshot(page, 'frame-home');
  });

  it('opens a manuscript folder into its workspace tab, once per folder', async () => {
    await ready(page);
    await harness.answerNextDialog([folder]);
    await page.locator('.home-card', { hasText: 'Add manuscript' }).click();
    assert.match(await page.getByRole('menuitem', { name: /Open manuscript/ }).innerText(), /An existing folder on this computer/);
    // Every item's icon keeps its size beside a caption that wraps.
    assert.deepEqual(await page.getByRole('menuitem').evaluateAll((items) => items.map((i) => i.querySelector('svg').getBoundingClientRect().width)), [16, 16, 16]);
    await page.getByRole('menuitem', { name: /Open manuscript/ }).click();
    await page.waitForFunction(() => document.querySelector('.tab-body:not([hidden])')?.getAttribute('data-tab-id')?.startsWith('workspace:/'));
    const tabId = await visibleTab(page).getAttribute('data-tab-id');
    assert.match(tabId, /papers\/thesis$/);
    await page.getByRole('button', { name: 'thesis' }).waitFor();
    assert.equal(await page.locator('.rail-avatar[aria-current="true"]').count(), 1);
    // The toggle opens the workspace's agent panel for this folder, and closes it again.
    await page.getByRole('button', { name: 'Open Oskel AI' }).click();
    await visibleTab(page).locator(`[data-testid="agent-panel"][data-scope="workspace:${tabId.slice('workspace:'.length)}"]`).waitFor();
    await page.getByRole('button', { name: 'Hide Oskel AI' }).click();
    await visibleTab(page).locator('[data-testid="agent-panel"]').waitFor({ state: 'detached' });

    // The same folder again reuses its record.
    await harness.answerNextDialog([folder]);
    await harness.emit('menu:command', 'open-manuscript');
    await page.waitForFunction(() => window.__oskelTest.invoked.filter((n) => n === 'project_open').length === 2);
    root = tabId.slice('workspace:'.length);
    await screenshot(page, 'frame-workspace-tab');
  });

  it('menu commands and shortcuts route to sections and panels', async () => {
    await harness.emit('menu:command', 'nav-venues');
    await page.locator('.section-center[data-section="venues"]').waitFor();
    // The saved session follows the shown section after the render that shows it.
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('kivo.session.tabs') ?? 'null')?.tabs[0]?.title === 'Home · Venues');
    assert.equal((await session(page)).tabs[0].title, 'Home · Venues');
    // Zoom commands away from a PDF change nothing and call nothing.
    const calls = await page.evaluate(() => window.__oskelTest.invoked.length);
    await harness.emit('menu:command', 'zoom-in');
    await page.waitForFunction(() => window.__oskelTest.events.some((e) => e.event === 'menu:command' && e.payload === 'zoom-in'));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    assert.equal(await page.locator('.section-center[data-section="venues"]').isVisible(), true);
    assert.equal((await session(page)).tabs[0].title, 'Home · Venues');
    assert.equal(await page.evaluate(() => window.__oskelTest.invoked.length), calls);
    await page.keyboard.press('Control+2');
    await page.locator('.section-center[data-section="references"]').waitFor();
    assert.equal(await page.locator('.section-center[data-section="venues"]').isVisible(), false);

    // Ctrl+B reaches only the visible section's left panel.
    const libraryLeft = page.locator('.section-references .kit-side-panel-left');
    await libraryLeft.waitFor();
    await page.keyboard.press('Control+b');
    await libraryLeft.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.section-venues .kit-side-panel-left').count(), 1);
    await harness.emit('menu:command', 'toggle-left-panel');
    await libraryLeft.waitFor();

    await page.keyboard.press('Control+5');
    await page.waitForFunction(() => document.querySelector('.tab-body:not([hidden])')?.getAttribute('data-tab-id')?.startsWith('workspace:'));
    await harness.emit('menu:command', 'new-manuscript');
    const dialog = page.getByRole('dialog', { name: 'New manuscript' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.getByText('Enter a name to create the manuscript.').waitFor();
    await screenshot(page, 'frame-new-manuscript');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // Long after the second open of the same folder: still one record, one avatar.
    assert.ok(root, 'the folder was opened by the test before');
    const records = (await engineRequest(harness, 'GET', '/v1/manuscripts')).manuscripts.filter((m) => m.root === root);
    assert.equal(records.length, 1, JSON.stringify(records));
    assert.equal(await page.locator('.rail-avatar').count(), 1);
  });

  it('a dragged panel clamps to its limits', async () => {
    await page.keyboard.press('Control+1');
    const panel = page.locator('.section-plan .kit-side-panel-left');
    await panel.waitFor();
    assert.equal(await dragPanel(page, panel, 200), 360);
    assert.equal(await dragPanel(page, panel, -400), 200);
    await screenshot(page, 'frame-section-plan');
  });

  it('Ctrl+K opens the palette once and finds commands and papers', async () => {
    await ready(page);
    await engineRequest(harness, 'POST', '/v1/references', { title: 'Graph neural networks for proteins', authors: ['Ada Lovelace'], year: 2021 });
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await palette.waitFor();
    assert.equal(await palette.count(), 1);
    const field = palette.getByRole('textbox', { name: 'Search commands and your library' });
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    await field.fill('g');
    assert.deepEqual(await palette.getByRole('option').allTextContents(), ['Go to Plan' + (await hint('mod+1')), 'Go to Library' + (await hint('mod+2')), 'Go to Venues' + (await hint('mod+3')), 'Go to Workspace' + (await hint('mod+5')), 'Open Settings' + (await hint('mod+,'))]);
    // Settings and the import are both there to choose.
    await field.fill('Open S');
    const settingsRow = palette.getByRole('option', { name: /^Open Settings/ });
    assert.equal(await settingsRow.getAttribute('aria-disabled'), null);
    await field.fill('Import');
    assert.equal(await palette.getByRole('option', { name: /^Import references/ }).getAttribute('aria-disabled'), null);
    await field.fill('graph');
    const paper = palette.getByRole('option', { name: /Graph neural networks for proteins/ });
    await paper.waitFor();
    await screenshot(page, 'frame-palette');
    // Choosing a paper opens the Library with that paper selected.
    await field.press('ArrowDown');
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    await page.locator('.section-center[data-section="references"]').waitFor();
    await page.locator('.lib-detail-title', { hasText: 'Graph neural networks for proteins' }).waitFor();

    // Closing the palette, by Escape or on its backdrop, gives the focus back where it was.
    const library = page.getByRole('button', { name: 'Library', exact: true }).first();
    for (const close of [() => page.keyboard.press('Escape'), () => page.mouse.click(5, 400)]) {
      await library.focus();
      await page.keyboard.press('Control+k');
      await palette.waitFor();
      assert.equal(await field.evaluate((el) => el === document.activeElement), true);
      await close();
      await palette.waitFor({ state: 'detached' });
      assert.equal(await library.evaluate((el) => el === document.activeElement), true, await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80)));
    }
  });

  it('in a short window the palette scrolls its list to the row the arrows highlight', async () => {
    for (let i = 1; i <= 8; i++) await engineRequest(harness, 'POST', '/v1/references', { title: `Algorithms for folding, part ${i}`, year: 2020 });
    await page.setViewportSize({ width: 1024, height: 560 });
    try {
      await page.keyboard.press('Control+k');
      const palette = page.getByRole('dialog', { name: 'Command palette' });
      const field = palette.getByRole('textbox', { name: 'Search commands and your library' });
      // Four "Go to" commands and eight papers: more rows than the list has room for.
      await field.fill('go');
      await palette.getByRole('option', { name: /part 8/ }).waitFor();
      const rows = await palette.getByRole('option').count();
      assert.equal(rows, 12);
      const list = palette.getByRole('listbox', { name: 'Results' });
      assert.ok(await list.evaluate((el) => el.scrollHeight > el.clientHeight), 'the list overflows');
      const highlighted = () =>
        list.evaluate((el) => {
          const row = el.querySelector('[aria-selected="true"]');
          const r = row.getBoundingClientRect();
          const box = el.getBoundingClientRect();
          return { label: row.textContent, inside: r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 };
        });
      const last = await palette.getByRole('option').nth(rows - 1).textContent();
      for (let i = 1; i < rows; i++) await field.press('ArrowDown');
      assert.deepEqual(await highlighted(), { label: last, inside: true });
      for (let i = 1; i < rows; i++) await field.press('ArrowUp');
      assert.deepEqual(await highlighted(), { label: 'Go to Plan' + (await hint('mod+1')), inside: true });
      await page.keyboard.press('Escape');
      await palette.waitFor({ state: 'detached' });
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('brings tabs back after a reload and lists recent manuscripts at home', async () => {
    await page.getByRole('button', { name: 'thesis' }).click();
    const before = await session(page);
    await page.reload();
    await ready(page);
    assert.deepEqual(await session(page), before);
    assert.ok(before.tabs.some((t) => t.kind === 'workspace' && t.root?.endsWith('papers/thesis')));
    assert.equal(await visibleTab(page).getAttribute('data-tab-id'), before.activeId);

    await page.evaluate(() => localStorage.removeItem('kivo.session.tabs'));
    await page.reload();
    await ready(page);
    const recent = page.getByRole('region', { name: 'Recent' });
    const row = recent.getByRole('button', { name: /thesis/ });
    await row.waitFor();
    // Only /home/<name> or /Users/<name> become "~"; this test's home lives in a temporary folder.
    assert.equal(await row.getAttribute('title'), folder);
    assert.equal(await row.locator('.home-recent-path').textContent(), join(harness.base, 'home', 'papers'));
    await screenshot(page, 'frame-home-recent');
    for (const section of ['plan', 'references', 'venues', 'reviews']) {
      await page.getByRole('button', { name: { plan: 'Plan', references: 'Library', venues: 'Venues', reviews: 'Reviews' }[section], exact: true }).first().click();
      await page.locator(`.section-center[data-section="${section}"]`).waitFor();
      await screenshot(page, `frame-section-${section}-empty`);
    }
    assert.deepEqual(errors, []);
  });

  it('removing a manuscript whose workspace has unsaved edits asks first', async () => {
    await page.getByRole('button', { name: 'thesis' }).click();
    const editor = visibleTab(page).locator('.cm-content').first();
    await editor.waitFor();
    await editor.click();
    await page.keyboard.type('% not saved');
    const hasWorkspace = async () => (await session(page)).tabs.some((t) => t.kind === 'workspace');
    const remove = async () => {
      await page.getByRole('button', { name: 'thesis' }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Remove from Workspace' }).click();
    };
    const ask = page.getByRole('dialog', { name: /^Discard unsaved changes to .*main\.tex\?$/ });

    await remove();
    await ask.waitFor();
    await screenshot(page, 'frame-remove-dirty-workspace');
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await ask.waitFor({ state: 'detached' });
    assert.equal(await hasWorkspace(), true);
    assert.match(await editor.textContent(), /% not saved/);
    assert.equal((await engineRequest(harness, 'GET', '/v1/manuscripts')).manuscripts.filter((m) => m.root === root).length, 1);

    await remove();
    await ask.getByRole('button', { name: 'Discard' }).click();
    await page.waitForFunction(() => !JSON.parse(localStorage.getItem('kivo.session.tabs') ?? '{"tabs":[]}').tabs.some((t) => t.kind === 'workspace'));
    await page.getByRole('button', { name: 'thesis' }).waitFor({ state: 'detached' });
    assert.equal((await engineRequest(harness, 'GET', '/v1/manuscripts')).manuscripts.filter((m) => m.root === root).length, 0);
    assert.doesNotMatch(readFileSync(join(folder, 'main.tex'), 'utf8'), /not saved/);
  });

  it("a hidden workspace tab's dialog stays hidden until its tab is shown again", async () => {
    await ready(page);
    const format = page.getByRole('dialog', { name: 'Choose a starting format' });
    const create = async (name) => {
      await harness.emit('menu:command', 'new-manuscript');
      const dialog = page.getByRole('dialog', { name: 'New manuscript' });
      await dialog.getByRole('textbox').first().fill(name);
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      await page.waitForFunction((n) => document.querySelector('.tab-body:not([hidden])')?.getAttribute('data-tab-id')?.endsWith(`/${n}`), name);
    };
    await create('Field notes');
    await format.filter({ hasText: 'Field notes' }).waitFor();
    // A second new manuscript while the first still offers its formats.
    await create('Lab diary');
    await format.filter({ hasText: 'Lab diary' }).waitFor();
    assert.equal(await format.count(), 1);
    assert.match(await format.innerText(), /Start “Lab diary”/);
    assert.equal(await format.evaluate((el) => el.contains(document.activeElement)), true);
    await screenshot(page, 'frame-second-format-picker');
    // Escape is for the dialog on show; the hidden one keeps its offer for its own tab.
    await page.keyboard.press('Escape');
    await format.waitFor({ state: 'detached' });
    assert.equal(await format.count(), 0);
    await page.getByRole('button', { name: 'Field notes' }).click();
    await format.filter({ hasText: 'Field notes' }).waitFor();
    assert.equal(await format.count(), 1);
    assert.equal(await format.evaluate((el) => el.contains(document.activeElement)), true);
    await page.keyboard.press('Escape');
    await format.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  });

  it('reader chips: a double press pins without selecting the title', async () => {
    const open = (filePath, title) => page.evaluate(([f, t]) => window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: f, title: t } })), [filePath, title]);
    const chip = (title) => page.locator('.tab-chip').filter({ hasText: title });
    await open(join(harness.base, 'first.pdf'), 'First paper');
    await chip('First paper').waitFor();
    assert.match(await chip('First paper').getAttribute('class'), /tab-chip-preview/);
    // The press comes once its reader is on show, as a user's would.
    await page.locator(`.tab-body[data-tab-id="reference:${join(harness.base, 'first.pdf')}"]:not([hidden])`).waitFor();
    await chip('First paper').dblclick();
    await page.waitForFunction(() => !document.querySelector('.tab-chip-preview'));
    assert.equal(await page.evaluate(() => window.getSelection().toString()), '');
    // Pinned, it stays when the next reader opens beside it.
    await open(join(harness.base, 'second.pdf'), 'Second paper');
    await chip('Second paper').waitFor();
    assert.deepEqual(await page.locator('.tab-chip').allInnerTexts(), ['First paper', 'Second paper']);
    await chip('Second paper').getByRole('button', { name: 'Close Second paper' }).click();
    await chip('Second paper').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.tab-chip-on').innerText(), 'First paper');
    await chip('First paper').getByRole('button', { name: 'Close First paper' }).click();
    await chip('First paper').waitFor({ state: 'detached' });
  });

  it('more reader chips than the strip holds: the active one is brought into view, and the wheel scrolls them', async () => {
    const open = (filePath, title) => page.evaluate(([f, t]) => window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: f, title: t } })), [filePath, title]);
    const file = (i) => join(harness.base, `paper-${i}.pdf`);
    const list = page.getByRole('tablist', { name: 'Open tabs' });
    // Whether the active chip lies whole inside the strip's visible part.
    const activeShown = () =>
      list.evaluate((el) => {
        const chip = el.querySelector('[aria-selected="true"]');
        const c = chip.getBoundingClientRect();
        const b = el.getBoundingClientRect();
        // A pixel of slack: the strip may end between pixels, its scroll offset cannot.
        return { title: chip.textContent, shown: c.left >= b.left - 1 && c.right <= b.right + 1 };
      });
    await page.setViewportSize({ width: 1024, height: 640 });
    try {
      for (let i = 1; i <= 10; i++) {
        await open(file(i), `Paper number ${i} with a long title`);
        const chip = page.locator('.tab-chip-on', { hasText: `Paper number ${i} with` });
        await chip.waitFor();
        // Pinned so that the next open adds a chip; the event goes to the chip wherever it lies.
        await chip.dispatchEvent('dblclick', { bubbles: true });
        await page.waitForFunction(() => !document.querySelector('.tab-chip-preview'));
      }
      assert.ok(await list.evaluate((el) => el.scrollWidth > el.clientWidth), 'the chips overflow the strip');
      assert.deepEqual(await activeShown(), { title: 'Paper number 10 with a long title', shown: true });
      // Opening the first again makes it active: the strip goes back to it, in the change that
      // makes it active, so no frame shows it out of view (looked at as the change lands).
      const seen = await page.evaluate((filePath) => {
        const el = document.querySelector('[role="tablist"][aria-label="Open tabs"]');
        return new Promise((resolve) => {
          const watch = new MutationObserver(() => {
            const chip = el.querySelector('[aria-selected="true"]');
            if (!chip?.textContent.startsWith('Paper number 1 ')) return;
            watch.disconnect();
            const c = chip.getBoundingClientRect();
            const b = el.getBoundingClientRect();
            resolve({ title: chip.textContent, shown: c.left >= b.left - 1 && c.right <= b.right + 1 });
          });
          watch.observe(el, { subtree: true, attributes: true, childList: true });
          window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath, title: 'Paper number 1 with a long title' } }));
        });
      }, file(1));
      assert.deepEqual(seen, { title: 'Paper number 1 with a long title', shown: true });
      assert.deepEqual(await activeShown(), { title: 'Paper number 1 with a long title', shown: true });
      // A mouse without a sideways wheel still reaches the chips beyond the edge.
      const box = await list.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 400);
      await page.waitForFunction(() => document.querySelector('[role="tablist"][aria-label="Open tabs"]').scrollLeft > 0);
    } finally {
      for (let i = 1; i <= 10; i++) await page.evaluate((id) => document.querySelector(`.tab-chip[title^="Paper number ${id} "] .tab-chip-close`)?.click(), i);
      await page.setViewportSize({ width: 1280, height: 800 });
    }
    assert.equal(await page.locator('.tab-chip').count(), 0);
  });

  it('a short window scrolls the rail\'s manuscripts and keeps every rail button whole', async () => {
    for (let i = 1; i <= 16; i++) await engineRequest(harness, 'POST', '/v1/manuscripts', { title: `Chapter ${i}` });
    await page.setViewportSize({ width: 960, height: 620 });
    try {
      await page.reload();
      await ready(page);
      await page.locator('.rail-avatar[aria-label="Chapter 16"]').waitFor();
      const rail = await page.evaluate(() => {
        const box = (el) => { const r = el.getBoundingClientRect(); return { top: Math.round(r.top), bottom: Math.round(r.bottom), width: Math.round(r.width), height: Math.round(r.height) }; };
        const column = document.querySelector('.rail-manuscripts');
        return {
          buttons: [...document.querySelectorAll('.app-rail .rail-button')].map((b) => [b.getAttribute('aria-label'), box(b)]),
          scrolls: column.scrollHeight > column.clientHeight,
          bottom: document.querySelector('.app-rail').getBoundingClientRect().bottom,
        };
      });
      assert.equal(rail.scrolls, true);
      assert.deepEqual(rail.buttons.map(([label]) => label), ['Plan', 'Library', 'Venues', 'Reviews', 'Add manuscript', 'Profile']);
      for (const [label, box] of rail.buttons) {
        assert.deepEqual([label, box.width, box.height], [label, 34, 34]);
        assert.ok(box.top >= 0 && box.bottom <= rail.bottom, `${label} ${JSON.stringify(box)} outside the rail ending at ${rail.bottom}`);
      }
      // The add menu beside the rail's low button opens whole inside the window.
      await page.locator('.rail-add').hover();
      const menu = page.getByRole('menu', { name: 'Add manuscript' });
      await menu.waitFor();
      const items = await page.getByRole('menuitem').evaluateAll((els) => els.map((e) => { const r = e.getBoundingClientRect(); return [e.textContent, r.top >= 0 && r.bottom <= innerHeight]; }));
      assert.deepEqual(items.map(([, inside]) => inside), [true, true, true], JSON.stringify(items));
      await screenshot(page, 'frame-rail-short-window');
      // Still a hover menu: moving into it keeps it, leaving both closes it.
      await page.getByRole('menuitem', { name: /Connect via SSH/ }).hover();
      await menu.waitFor();
      await page.mouse.move(600, 300);
      await menu.waitFor({ state: 'detached' });
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  async function hint(combo) {
    return page.evaluate((c) => (c.replace('mod', 'Ctrl').split('+').map((p) => (p.length === 1 ? p.toUpperCase() : p)).join('+')), combo);
  }
});
