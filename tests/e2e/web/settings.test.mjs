// Settings, profile, feedback, SSH and the shortcuts help against the harness: every control
// writes through; "Erase everything" empties the engine and the PDF store (and says so when the
// store cannot be cleared); the feedback form reaches a local stub server; the SSH dialog ends with
// the bridge's message.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { brightness, ENGINE, engineRequest, launchBrowser, openPage, PAGE_DIR, screenshot, serveStatic, startHarness } from './harness.mjs';
import { unlessWebKit } from './webkit.mjs';
import { pdflatex } from './pdfs.mjs';
import { ready, waitFor } from './planningPage.mjs';

const FEEDBACK_ENDPOINT = 'https://feedback.oskel.app/v1/messages';

// ---- Not in WebKitGTK ---------------------------------------------------------------------------
// The feedback form is pointed at the local stub by request interception (route), which WebKit's
// WebDriver does not have.
const FEEDBACK_NOT_IN_WEBKIT = unlessWebKit('reaching the feedback stub needs request interception (route)');
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const session = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kivo.session.tabs') ?? 'null'));

/** A stand-in for the maker's feedback endpoint: records each POST and answers as told. */
async function feedbackStub() {
  const received = [];
  let answer = { status: 200, body: { ok: true } };
  const server = createServer((req, res) => {
    const headers = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Content-Type', 'Content-Type': 'application/json' };
    if (req.method === 'OPTIONS') return res.writeHead(204, headers).end();
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      received.push({ method: req.method, contentType: req.headers['content-type'], body: JSON.parse(body) });
      res.writeHead(answer.status, headers).end(JSON.stringify(answer.body));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/feedback`,
    received,
    answer: (status, body) => (answer = { status, body }),
    close: () => new Promise((r) => server.close(r)),
  };
}

async function openSettings(page) {
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  return dialog;
}

describe('settings, profile, feedback and help against the harness', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  let stub;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    // The local agents' statuses come late, so the page is seen while it still checks them.
    harness = await startHarness({ env: { OSKEL_STANDIN_ROUTE_DELAY: 'GET /v1/agent/providers=1.5;POST /v1/agent/probe=1.5' } });
    stub = await feedbackStub();
    ({ page, errors } = await openPage(browser, harness, server.url, {
      beforeLoad: (p) =>
        ENGINE === 'webkit'
          ? undefined
          : p.route(FEEDBACK_ENDPOINT, async (route) => {
              const response = await route.fetch({ url: stub.url });
              await route.fulfill({ response });
            }),
    }));
    await ready(page);
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
    await stub?.close();
  });

  it('opens from the keyboard, the palette and the profile menu, on Account', async () => {
    let dialog = await openSettings(page);
    assert.deepEqual(await dialog.locator('.settings-nav-title').allTextContents(), ['Account', 'Preferences']);
    assert.deepEqual(await dialog.locator('.settings-nav-item > span:first-child').allTextContents(), ['Account', 'Workspace', 'Appearance', 'AI assistant', 'Citations', 'Notifications', 'Integrations', 'About']);
    assert.equal(await dialog.getByRole('heading').innerText(), 'Account');
    await dialog.getByRole('button', { name: 'Close settings' }).click();
    await dialog.waitFor({ state: 'detached' });

    // Closed by Escape or by a press beside it, the dialog gives the focus back where it was.
    const library = page.getByRole('button', { name: 'Library', exact: true }).first();
    for (const close of [() => page.keyboard.press('Escape'), () => page.mouse.click(3, 3)]) {
      await library.focus();
      dialog = await openSettings(page);
      assert.equal(await dialog.evaluate((el) => el.contains(document.activeElement)), true);
      await close();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await library.evaluate((el) => el === document.activeElement), true, await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80)));
    }

    await page.keyboard.press('Control+k');
    await page.getByRole('option', { name: /Open Settings/ }).click();
    dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Profile' }).click();
    const popover = page.getByRole('dialog', { name: 'Profile' });
    assert.match(await popover.innerText(), /Your name/);
    await popover.getByRole('button', { name: 'Settings' }).click();
    await popover.waitFor({ state: 'detached' });
    await page.getByRole('dialog', { name: 'Settings' }).getByRole('heading', { name: 'Account' }).waitFor();
  });

  it('writes every control through to its store', async () => {
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('textbox', { name: 'Your name' }).fill('Ada Lovelace');
    await dialog.getByRole('textbox', { name: 'Contact email' }).fill('  ada@uni.edu  ');
    assert.equal(await stored(page, 'oskel.email'), 'ada@uni.edu');
    assert.deepEqual(JSON.parse(await stored(page, 'oskel.profile')), { name: 'Ada Lovelace', accent: '#1a60cc' });
    assert.equal(await page.getByRole('button', { name: 'Profile' }).innerText(), 'AL');

    await dialog.getByRole('button', { name: 'Citations' }).click();
    await dialog.getByRole('combobox', { name: 'Reference style' }).selectOption('IEEE');
    assert.equal(await stored(page, 'oskel.citation'), 'IEEE');
    assert.match(await dialog.getByRole('button', { name: /^Citations/ }).innerText(), /IEEE/);

    await dialog.getByRole('button', { name: 'Notifications' }).click();
    await dialog.getByRole('switch', { name: 'Deadline reminders' }).uncheck();
    await dialog.getByRole('switch', { name: 'Weekly email digest' }).check();
    assert.deepEqual([await stored(page, 'oskel.reminders'), await stored(page, 'oskel.emailDigest')], ['false', 'true']);

    await dialog.getByRole('button', { name: 'Appearance' }).click();
    await dialog.getByRole('button', { name: 'Dark' }).click();
    assert.equal(await stored(page, 'oskel.theme'), 'dark');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await dialog.getByRole('button', { name: 'Large' }).click();
    assert.equal(await stored(page, 'oskel.chatTextSize'), 'large');
    await screenshot(page, 'settings-appearance-dark');
    await dialog.getByRole('button', { name: 'System' }).click();

    await dialog.getByRole('button', { name: 'AI assistant' }).click();
    await dialog.getByRole('switch', { name: 'Agent web tools' }).uncheck();
    assert.equal(await stored(page, 'oskel.agentWebAccessEnabled'), 'false');
    await dialog.getByRole('switch', { name: 'Agent web tools' }).check();
    await dialog.getByRole('switch', { name: 'Agent cursors' }).uncheck();
    assert.equal(await stored(page, 'oskel.agentPresenceVisible'), 'false');
  });

  it('a menu such as the reference style is drawn in the theme, so its text reads on it', async () => {
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    const select = dialog.getByRole('combobox', { name: 'Reference style' });
    // The engine draws the control itself: its face follows the page's colour scheme, not the
    // background the style sheet asks for.
    for (const [theme, face] of [['Dark', (b) => b < 0.35], ['Light', (b) => b > 0.8]]) {
      await dialog.getByRole('button', { name: 'Appearance' }).click();
      await dialog.getByRole('button', { name: theme, exact: true }).click();
      await dialog.getByRole('button', { name: 'Citations' }).click();
      const box = await select.boundingBox();
      const shot = await screenshot(page, `settings-citations-${theme.toLowerCase()}`);
      // Right of the text and left of the arrow: the control's face alone.
      const b = brightness(shot, { x: box.x + box.width * 0.4, y: box.y + 5, width: box.width * 0.4, height: box.height - 10 });
      assert.ok(face(b), `${theme}: the reference style's face has brightness ${b}`);
    }
    await dialog.getByRole('button', { name: 'Appearance' }).click();
    await dialog.getByRole('button', { name: 'System' }).click();
  });

  it('the AI section keeps its switches in place when the agents\' statuses arrive', async () => {
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('button', { name: 'Workspace' }).click();
    await dialog.getByRole('button', { name: 'AI assistant' }).click();
    await dialog.getByText('Checking local agents…').waitFor();
    const webTools = dialog.getByRole('switch', { name: 'Agent web tools' });
    const before = await webTools.boundingBox();
    await dialog.locator('.settings-list-row[aria-label]').first().waitFor({ timeout: 15_000 });
    assert.equal(await dialog.getByText('Checking local agents…').count(), 0);
    assert.deepEqual(await webTools.boundingBox(), before);
  });

  it('the manuscripts folder shows the host default until one is chosen', async () => {
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('button', { name: 'Workspace' }).click();
    const fallback = await harness.invoke('project_default_base_dir');
    await dialog.locator('.settings-path', { hasText: fallback }).waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Reset to default' }).count(), 0);
    assert.equal(await dialog.getByRole('button', { name: 'Show in Files' }).count(), 1);
    const chosen = join(harness.base, 'home', 'Manuscripts here');
    mkdirSync(chosen, { recursive: true });
    await harness.answerNextDialog(chosen);
    await dialog.getByRole('button', { name: 'Change…' }).click();
    await dialog.locator('.settings-path', { hasText: chosen }).waitFor();
    assert.equal(await stored(page, 'oskel.manuscriptsDir'), chosen);
    await dialog.getByRole('button', { name: 'Reset to default' }).click();
    await dialog.locator('.settings-path', { hasText: fallback }).waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Reset to default' }).count(), 0);
  });

  it('a chosen manuscripts folder that cannot be opened is reported, and the folder stays', async () => {
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('button', { name: 'Workspace' }).click();
    const fallback = await harness.invoke('project_default_base_dir');
    await dialog.locator('.settings-path', { hasText: fallback }).waitFor();
    const before = await stored(page, 'oskel.manuscriptsDir');
    await harness.answerNextDialog(join(harness.base, 'home', 'no such folder'));
    await dialog.getByRole('button', { name: 'Change…' }).click();
    const toast = page.locator('.kit-toast', { hasText: 'Couldn’t use the chosen folder — cannot open folder:' });
    await toast.waitFor();
    assert.equal(await dialog.locator('.settings-path').innerText(), fallback);
    assert.equal(await stored(page, 'oskel.manuscriptsDir'), before);
    await toast.click();
  });

  it('About shows the engine’s capabilities', async () => {
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('button', { name: 'About' }).click();
    const caps = await engineRequest(harness, 'GET', '/v1/capabilities');
    const row = dialog.locator('.settings-list-row', { hasText: 'Retrieval index' });
    await row.waitFor();
    assert.match(await row.innerText(), caps.retrieval === true ? /on$/ : /off$/);
    assert.equal(await dialog.locator('.settings-list-row').count(), 4);
    await screenshot(page, 'settings-about');
    await page.keyboard.press('Escape');
  });

  it('the feedback form checks its fields, then reaches the endpoint with the message and files', FEEDBACK_NOT_IN_WEBKIT, async () => {
    await page.getByRole('button', { name: 'Profile' }).click();
    await page.getByRole('dialog', { name: 'Profile' }).getByRole('button', { name: 'Send feedback' }).click();
    const dialog = page.getByRole('dialog', { name: 'Contact Oskel' });
    await dialog.getByRole('button', { name: 'Send' }).click();
    assert.equal(await dialog.getByLabel('Message').getAttribute('aria-invalid'), 'true');
    await dialog.getByText('Enter a valid email so we can reply.').waitFor();
    assert.equal(stub.received.length, 0);

    await dialog.getByLabel('Message').fill('The heatmap is lovely.');
    await dialog.getByLabel('Email').fill(' ada@uni.edu ');
    const files = join(harness.base, 'home', 'notes');
    mkdirSync(join(files, 'again'), { recursive: true });
    writeFileSync(join(files, 'log.txt'), 'line one\n');
    writeFileSync(join(files, 'again', 'log.txt'), 'another file, same name\n');
    await dialog.locator('input[type="file"]').setInputFiles([join(files, 'log.txt')]);
    await dialog.locator('input[type="file"]').setInputFiles([join(files, 'again', 'log.txt')]);
    assert.equal(await dialog.locator('.feedback-chip').count(), 1);

    stub.answer(503, { error: 'Feedback queue is full' });
    await dialog.getByRole('button', { name: 'Send' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Feedback queue is full' }).waitFor();
    assert.equal(await dialog.getByLabel('Message').inputValue(), 'The heatmap is lovely.');

    stub.answer(200, { ok: true });
    await dialog.getByRole('button', { name: 'Send' }).click();
    await dialog.getByText('Thanks for your feedback!').waitFor();
    const last = stub.received.at(-1);
    assert.equal(last.method, 'POST');
    assert.equal(last.contentType, 'application/json');
    assert.deepEqual(last.body, { message: 'The heatmap is lovely.', email: 'ada@uni.edu', attachments: [{ filename: 'log.txt', content: Buffer.from('line one\n').toString('base64') }] });
    await dialog.waitFor({ state: 'detached', timeout: 10_000 });
  });

  it('the SSH dialog from the add-manuscript menu ends with the bridge’s message', async () => {
    await page.getByRole('button', { name: 'Add manuscript' }).first().click();
    await page.getByRole('menuitem', { name: /Connect via SSH/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Connect via SSH' });
    const connect = dialog.getByRole('button', { name: 'Connect' });
    assert.equal(await connect.isDisabled(), true);
    await dialog.getByPlaceholder('user@host  (or an ~/.ssh/config alias)').fill(' me@example.org ');
    await dialog.getByPlaceholder('/home/you/papers/my-manuscript').fill('/srv/paper');
    await connect.click();
    await dialog.getByRole('alert').filter({ hasText: 'Connecting over SSH is not supported in this build yet' }).waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).first().click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('the shortcuts help lists Global, Navigate and Panels with Settings among them', async () => {
    await page.keyboard.press('Control+/');
    const help = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    assert.deepEqual(await help.locator('.shortcuts-scope').allTextContents(), ['Global', 'Navigate', 'Panels']);
    assert.match(await help.innerText(), /Open Settings\s*Ctrl\+,/);
    assert.match(await help.innerText(), /Plus: Ctrl\+S saves the active file in the Workspace\./);
    await page.keyboard.press('Escape');
  });

  it('"Erase everything" needs the exact word, then empties the engine and the PDF store', async () => {
    const pdf = pdflatex('\\documentclass{article}\\begin{document}To be erased.\\end{document}', { name: 'erased' });
    // Only a file the user picked may be stored; the engine reads the stored copy.
    await harness.pickPdfs([pdf]);
    const stored = await harness.invoke('library_store_pdf', { paperId: 'paper_erased', sourcePath: pdf });
    const { paper } = await engineRequest(harness, 'POST', '/v1/references/import-pdf', { file_path: stored.path, paper_id: 'paper_erased' });
    await engineRequest(harness, 'POST', '/v1/manuscripts', { title: 'Doomed' });
    // A manuscript open in its workspace tab: its record goes with the rest.
    const folder = join(harness.base, 'home', 'papers', 'erased');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'main.tex'), '\\documentclass{article}\\begin{document}Gone\\end{document}\n');
    await harness.answerNextDialog([folder]);
    await harness.emit('menu:command', 'open-manuscript');
    await page.locator(`.tab-body[data-tab-id="workspace:${folder}"]:not([hidden])`).waitFor();
    await page.getByRole('button', { name: 'erased', exact: true }).click();
    assert.equal((await session(page)).tabs.filter((t) => t.kind === 'workspace').length, 1);
    const store = join(harness.dataDir, 'com.oskel.desktop', 'library', 'pdfs');
    assert.ok(readdirSync(store).length > 0);

    const dialog = await openSettings(page);
    await dialog.getByRole('button', { name: 'Delete all local data' }).click();
    const erase = dialog.getByRole('button', { name: 'Erase everything' });
    for (const word of ['delete', 'DELETE ', ' DELETE']) {
      await dialog.getByLabel('Type DELETE to confirm').fill(word);
      assert.equal(await erase.isDisabled(), true, JSON.stringify(word));
    }
    await dialog.getByLabel('Type DELETE to confirm').fill('DELETE');
    await screenshot(page, 'settings-erase');
    const reloaded = page.waitForEvent('load');
    await erase.click();
    await reloaded;
    await ready(page);
    assert.deepEqual((await engineRequest(harness, 'GET', '/v1/references')).references, []);
    assert.deepEqual((await engineRequest(harness, 'GET', '/v1/manuscripts')).manuscripts, []);
    // No workspace tab outlives its manuscript: nothing would be left to close it with.
    assert.deepEqual((await session(page))?.tabs.filter((t) => t.kind === 'workspace') ?? [], []);
    assert.equal(await page.locator('.tab-body[data-tab-id^="workspace:"]').count(), 0);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kivo.recentManuscripts') ?? '[]')), []);
    await waitFor(() => !existsSync(store) || readdirSync(store).length === 0, 'the emptied PDF store');
  });

  it('raises no page errors', () => assert.deepEqual(errors, []));
});

describe('erasing when the PDF store cannot be cleared', () => {
  it('says "Delete failed" and does not reload as if all were gone', async () => {
    const server = await serveStatic(PAGE_DIR);
    const browser = await launchBrowser();
    const harness = await startHarness();
    try {
      const { page } = await openPage(browser, harness, server.url, { dropCommands: ['library_clear_store'] });
      await ready(page);
      await page.evaluate(() => (window.__notReloaded = true));
      const dialog = await openSettings(page);
      await dialog.getByRole('button', { name: 'Delete all local data' }).click();
      await dialog.getByLabel('Type DELETE to confirm').fill('DELETE');
      await dialog.getByRole('button', { name: 'Erase everything' }).click();
      await dialog.getByRole('status').filter({ hasText: 'Delete failed: Command library_clear_store not found' }).waitFor();
      assert.equal(await page.evaluate(() => window.__notReloaded), true);
    } finally {
      await browser.close();
      await harness.stop();
      await server.close();
    }
  });
});
