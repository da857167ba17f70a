// The agent panel against the harness and the stand-in engine's scripted agent: a grounded
// Library question, Stop and Continue, an engine that dies mid-answer, and a reload that
// brings the conversation back.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { engineRequest, launchBrowser, openPage, PAGE_DIR, ROOT, screenshot, serveStatic, startHarness } from './harness.mjs';
import { openWorkspace } from './workspacePage.mjs';

const ready = (page) => page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });

const SCRIPT = {
  rules: [
    // The engine dies right after naming this chat: the page's write of the title may find it away.
    { match: { conversation_prefix: 'title-', prompt_contains: 'named while away' }, steps: [{ final: 'Away title' }, { crash: true, once: true }] },
    { match: { conversation_prefix: 'title-' }, steps: [{ final: 'Streaming test' }] },
    // A long answer in small pieces a frame or two apart, as a model writes.
    { match: { prompt_contains: 'follow along' }, steps: [{ text: 'Another line of the answer that keeps it growing.\n\n', repeat: 160, chunks: 320, delay: 0.03 }] },
    // A question whose path has no place to break.
    {
      match: { prompt_contains: 'ask leave' },
      steps: [
        { permission: { tool: 'Bash', input: { command: 'ls' }, title: 'Run a command?', description: 'The agent wants to list', blockedPath: `/tmp/${'deeply_nested_folder/'.repeat(8)}notes.txt`, scope: { kind: 'workspace-file-write', root: '/tmp', path: 'notes.txt' } }, on_allow: [{ text: 'Listed as allowed.' }], on_deny: [{ text: 'Left alone.' }] },
      ],
    },
    // A write whose diff runs past its box and was cut short.
    {
      match: { prompt_contains: 'seek consent with a long diff' },
      steps: [
        {
          permission: {
            tool: 'Write',
            input: { path: 'notes.txt' },
            title: 'Write notes.txt?',
            description: 'The agent wants to rewrite the notes.',
            scope: { kind: 'workspace-file-write', root: '/tmp', path: 'notes.txt' },
            diff: { path: 'notes.txt', unified: Array.from({ length: 60 }, (_, i) => `+A new line ${i + 1} of the notes.\n`).join(''), addedLines: 400, removedLines: 0, truncated: true },
          },
          on_allow: [{ text: 'Written.' }],
          on_deny: [{ text: 'Not written.' }],
        },
      ],
    },
    // A tool that never reports back.
    { match: { prompt_contains: 'hang in a tool' }, steps: [{ event: { kind: 'tool-use-start', id: 'hung-1', tool: 'search_papers', args: { query: 'sleep' } } }, { sleep: 30 }] },
    { match: { prompt_contains: 'slow' }, steps: [{ text: 'one two three four five six seven eight nine ten eleven twelve', delay: 0.4 }] },
    { match: { prompt_equals: 'Continue.' }, steps: [{ text: 'Continued answer.' }] },
    { match: { prompt_contains: 'crash' }, steps: [{ text: 'partial ' }, { crash: true, once: true }, { text: 'recovered answer' }] },
  ],
};

function makePdf(path, pages, title) {
  const code = 'import json, sys; sys.path.insert(0, "engine/tests"); from pdfs import make_pdf; make_pdf(sys.argv[1], json.loads(sys.argv[2]), sys.argv[3] or None)';
  const made = spawnSync('python3', ['-c', code, path, JSON.stringify(pages), title ?? ''], { cwd: ROOT });
  assert.equal(made.status, 0, String(made.stderr));
}

/** Waits until the harness has launched its engine, then asks it. */
async function engine(harness, method, path, body) {
  for (let i = 0; i < 200 && !(await harness.invoke('engine_connection')); i++) await new Promise((r) => setTimeout(r, 100));
  return engineRequest(harness, method, path, body);
}

/** Types a message into an agent panel and sends it with Enter. */
async function askIn(panel, text) {
  const input = panel.getByRole('textbox', { name: 'Message' });
  await input.fill(text);
  await input.press('Enter');
}

describe('agent panel against the harness', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  let requestLog;
  const requests = () =>
    readFileSync(requestLog, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  const panel = (scope) => page.locator(`[data-testid="agent-panel"][data-scope="${scope}"]`);
  const ask = (scope, text) => askIn(panel(scope), text);
  const lastAnswer = (scope) => panel(scope).locator('[data-role="assistant"]').last();
  /** Goes to a section and makes sure the right (agent) panel is open there. */
  const openSection = async (section) => {
    await harness.emit('menu:command', `nav-${section}`);
    await page.locator(`.tab-body:not([hidden]) .section-body:not([hidden]) .section-center[data-section="${section}"]`).waitFor();
    const toggle = page.locator('.ai-toggle');
    if ((await toggle.getAttribute('aria-pressed')) !== 'true') await toggle.click();
    await panel(section).waitFor();
  };

  before(async () => {
    const scriptPath = join(ROOT, 'out', 'agent-e2e-script.json');
    mkdirSync(join(ROOT, 'out'), { recursive: true });
    writeFileSync(scriptPath, JSON.stringify(SCRIPT));
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness({ env: { OSKEL_STANDIN_AGENT_SCRIPT: scriptPath } });
    requestLog = join(harness.dataDir, 'com.oskel.desktop', 'engine', 'requests.jsonl');
    // One indexed paper whose third page answers the question.
    const pages = join(harness.base, 'trial3.pdf');
    makePdf(pages, [['Cover page.'], ['Methods of the study.'], ['The trial found a small effect of the drug on sleep.']], 'Sleep trial');
    // As the page imports: the pick is copied into the PDF store, and the engine reads the copy.
    await harness.pickPdfs([pages]);
    const stored = await harness.invoke('library_store_pdf', { paperId: 'paper_sleep_trial', sourcePath: pages });
    const { paper } = await engine(harness, 'POST', '/v1/references/import-pdf', { file_path: stored.path, paper_id: 'paper_sleep_trial' });
    await engine(harness, 'POST', '/v1/index/paper', { paper_id: paper.paper_id, file_path: stored.path });
    ({ page, errors } = await openPage(browser, harness, server.url));
    await ready(page);
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('grounds a Library question in the library: top_k 40, chips, Sources, and a chip opens the reader at its page', async () => {
    await openSection('references');
    await page.evaluate(() => window.addEventListener('kivo:open-reader', (e) => (window.__opened = e.detail)));
    await ask('references', 'What effect did the trial find on sleep?');
    await panel('references').getByTestId('agent-sources').waitFor({ timeout: 30_000 });
    const evidence = requests().filter((r) => r.method === 'POST' && r.path === '/v1/evidence/find');
    assert.equal(evidence.length, 1);
    assert.deepEqual(JSON.parse(evidence[0].body), { claim: 'What effect did the trial find on sleep?', top_k: 40 });
    const turn = requests().find((r) => r.method === 'POST' && r.path.endsWith('/messages'));
    assert.match(JSON.parse(turn.body).prompt, /^You are answering a researcher's question using ONLY/);
    const chip = lastAnswer('references').locator('.agent-cite-button').first();
    // An answer's blocks render lazily (content-visibility: auto): until the page's next rendering
    // update decides they are on screen, and in WebKit while they are off it, their innerText is
    // empty. The text the answer holds is read from the document instead.
    assert.equal(await chip.textContent(), '[1]');
    assert.match(await panel('references').getByTestId('agent-sources').innerText(), /Sources\s*\[1\]/);
    await screenshot(page, 'agent-grounded-answer');
    const preview = page.locator('.agent-cite-preview[role="tooltip"]');
    // From the keyboard: focus shows the preview, Escape hides it.
    await chip.focus();
    await preview.waitFor();
    assert.match(await preview.locator('.agent-cite-snippet').textContent(), /effect of the drug on sleep/);
    assert.match(await preview.locator('.agent-cite-source').textContent(), / · p\.3$/);
    await chip.press('Escape');
    await preview.waitFor({ state: 'detached' });
    await chip.blur();
    // The pointer shows it too, and leaving the chip for elsewhere hides it.
    const chipBox = await chip.boundingBox();
    await page.mouse.move(chipBox.x + chipBox.width / 2, chipBox.y + chipBox.height / 2);
    await preview.waitFor();
    await page.mouse.move(chipBox.x + chipBox.width / 2, chipBox.y + chipBox.height + 200);
    await preview.waitFor({ state: 'detached' });
    // The preview shows over the answer, inside the window, and its link takes a real click.
    await page.mouse.move(chipBox.x + chipBox.width / 2, chipBox.y + chipBox.height / 2);
    await preview.waitFor();
    const box = await preview.boundingBox();
    const view = await page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }));
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= view.width && box.y + box.height <= view.height, `preview at ${JSON.stringify(box)} in ${JSON.stringify(view)}`);
    const open = preview.getByRole('button', { name: 'Open in reader →' });
    const at = await open.boundingBox();
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.textContent, [at.x + at.width / 2, at.y + at.height / 2]);
    assert.equal(hit, 'Open in reader →', 'the preview is painted on top where its link is');
    await screenshot(page, 'agent-citation-preview');
    // One move, as a pointer that goes straight over: the preview stays while the pointer is on it.
    await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
    await page.waitForFunction(() => document.querySelector('.tab-body:not([hidden])')?.getAttribute('data-tab-id')?.startsWith('reference:'));
    const opened = await page.evaluate(() => window.__opened);
    assert.equal(opened.page, 3);
    assert.match(opened.filePath, /trial3\.pdf$/);
    // The pointer rests where the link was: the preview of the answer left behind is gone all the same.
    await new Promise((r) => setTimeout(r, 400));
    assert.equal(await preview.count(), 0, 'no preview stays over the reader');
  });

  it('Stop posts the interrupt and shows "Response stopped."; nothing later renders; Continue goes on', async () => {
    await openSection('plan');
    await ask('plan', 'slow answer please');
    await page.waitForFunction(() => /three/.test(document.querySelector('[data-scope="plan"] [data-role="assistant"]')?.textContent ?? ''), null, { timeout: 30_000 });
    await panel('plan').getByRole('button', { name: 'Stop' }).click();
    await panel('plan').getByText('Response stopped.').waitFor();
    const stoppedText = await lastAnswer('plan').textContent();
    const conversation = await panel('plan').getAttribute('data-conversation');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await lastAnswer('plan').textContent(), stoppedText, 'no event of the stopped turn renders');
    assert.ok(requests().some((r) => r.method === 'POST' && r.path === `/v1/agent/sessions/${encodeURIComponent(conversation)}/interrupt`));
    await panel('plan').getByRole('button', { name: 'Continue' }).click();
    await panel('plan').getByText('Continued answer.').waitFor({ timeout: 30_000 });
    assert.equal(await panel('plan').getByText('Response stopped.').count(), 0);
    await screenshot(page, 'agent-continued');
  });

  it('an engine that dies mid-answer fails the turn; Retry succeeds once the engine is back', async () => {
    await openSection('reviews');
    await ask('reviews', 'crash the engine');
    await panel('reviews').getByText('Couldn’t get a response.').waitFor({ timeout: 30_000 });
    assert.match(await lastAnswer('reviews').textContent(), /^partial\s+⚠️ /);
    await panel('reviews').getByRole('button', { name: 'Retry' }).click();
    await panel('reviews').getByText('partial recovered answer').waitFor({ timeout: 60_000 });
    assert.equal(await panel('reviews').locator('[data-role="user"]').count(), 1);
    // The engine was away while the chat was being titled: once it is back the chat has a title
    // there too, and the header shows it rather than "New chat".
    const id = await panel('reviews').getAttribute('data-conversation');
    const titles = async () => ({
      engine: (await engine(harness, 'GET', '/v1/agent/conversations')).conversations.find((c) => c.id === id)?.title,
      header: await page.evaluate(() => document.querySelector('[data-scope="reviews"] .agent-header .agent-title-button')?.textContent),
    });
    let seen = await titles();
    for (let i = 0; i < 100 && !(seen.engine && seen.header === seen.engine); i++) {
      await new Promise((r) => setTimeout(r, 100));
      seen = await titles();
    }
    assert.ok(seen.engine, 'the engine holds a title for the chat');
    assert.equal(seen.header, seen.engine);
  });

  it('a title the engine missed while it was away reaches it once it is back, not the draft', async () => {
    await openSection('reviews');
    await panel('reviews').getByRole('button', { name: 'New chat' }).click();
    await ask('reviews', 'named while away');
    await lastAnswer('reviews').waitFor();
    await panel('reviews').getByRole('button', { name: 'Away title' }).waitFor({ timeout: 30_000 });
    const id = await panel('reviews').getAttribute('data-conversation');
    const engineTitle = async () => {
      try {
        return (await engine(harness, 'GET', '/v1/agent/conversations')).conversations.find((c) => c.id === id);
      } catch {
        return undefined; // still restarting
      }
    };
    let held = await engineTitle();
    for (let i = 0; i < 150 && held?.title !== 'Away title'; i++) {
      await new Promise((r) => setTimeout(r, 100));
      held = await engineTitle();
    }
    assert.deepEqual({ title: held?.title, custom: held?.titleCustom }, { title: 'Away title', custom: true });
    await ready(page);
    await panel('reviews').getByRole('button', { name: 'Away title' }).waitFor();
  });

  it('attaches files through the host dialog and sends them with an empty prompt', async () => {
    await openSection('reviews');
    await panel('reviews').getByRole('button', { name: 'New chat' }).click();
    const files = [join(harness.base, 'figure one.png'), join(harness.base, 'data.csv')];
    await harness.answerNextDialog(files);
    await panel('reviews').getByRole('button', { name: 'Attach files' }).click();
    await panel('reviews').getByRole('button', { name: 'Remove figure one.png' }).waitFor();
    await harness.answerNextDialog(null);
    await panel('reviews').getByRole('button', { name: 'Attach files' }).click();
    await panel('reviews').getByRole('button', { name: 'Remove data.csv' }).click();
    await panel('reviews').getByRole('button', { name: 'Send' }).click();
    await lastAnswer('reviews').getByText(`Attachments: 1 (${files[0]})`).waitFor({ timeout: 30_000 });
    const sent = requests().filter((r) => r.method === 'POST' && r.path.endsWith('/messages')).pop();
    assert.deepEqual(JSON.parse(sent.body).attachments, [files[0]]);
    assert.equal(JSON.parse(sent.body).prompt, '');
  });

  it('the model menu closes when its button is pressed again, and on Escape; from the keyboard the focus comes back to its button', async () => {
    await openSection('plan');
    const button = panel('plan').locator('.agent-model-button');
    const menu = page.locator('.agent-model-menu');
    await button.click();
    await menu.waitFor();
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    await button.click();
    await menu.waitFor({ state: 'detached', timeout: 2000 });
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    await button.click();
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached', timeout: 2000 });
    // From the keyboard: the focus goes into the menu and comes back to the button when it closes.
    const onButton = () => button.evaluate((el) => document.activeElement === el);
    await button.focus();
    await page.keyboard.press('Enter');
    await menu.waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'menuitem');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached', timeout: 2000 });
    assert.equal(await onButton(), true, 'Escape hands the focus back to the button');
    await page.keyboard.press('Enter');
    await menu.waitFor();
    // The chosen provider's model (OpenAI's, after Anthropic's), so the chat stays as it is.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.match(await page.evaluate(() => document.activeElement?.textContent ?? ''), /✓/);
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached', timeout: 2000 });
    assert.equal(await onButton(), true, 'a pick hands the focus back to the button');
  });

  it('a permission request with a long path wraps inside its card; Allow once and Deny go into the activity list', async () => {
    await openSection('reviews');
    await panel('reviews').getByRole('button', { name: 'New chat' }).last().click();
    await ask('reviews', 'ask leave to list');
    const card = panel('reviews').getByTestId('agent-permission-card');
    await card.waitFor({ timeout: 30_000 });
    const overflow = await card.evaluate((el) => {
      const box = el.getBoundingClientRect();
      return [...el.querySelectorAll('*')]
        .filter((child) => child.scrollWidth > child.clientWidth + 1 || child.getBoundingClientRect().right > box.right + 0.5)
        .map((child) => `${child.className}: ${child.textContent.slice(0, 40)}`);
    });
    assert.deepEqual(overflow, [], 'nothing in the card runs past its edge');
    const lines = await card.locator('.agent-permission-actions button').evaluateAll((buttons) =>
      buttons.map((b) => {
        const range = document.createRange();
        range.selectNodeContents(b);
        return [b.textContent, new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
      }),
    );
    assert.deepEqual(lines, [['Allow', 1], ['Always allow this file', 1], ['Deny', 1]], 'each answer reads on one line');
    await screenshot(page, 'agent-permission-long-path');
    await card.getByRole('button', { name: 'Allow', exact: true }).click();
    await lastAnswer('reviews').getByText('Listed as allowed.').waitFor({ timeout: 30_000 });
    await ask('reviews', 'ask leave again');
    await card.waitFor({ timeout: 30_000 });
    await card.getByRole('button', { name: 'Deny' }).click();
    await lastAnswer('reviews').getByText('Left alone.').waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => !document.querySelector('[data-scope="reviews"] [data-streaming="true"]'));
    const entries = [];
    for (const answer of await panel('reviews').locator('[data-role="assistant"]').all()) {
      await answer.locator('.agent-activity-header').click();
      entries.push(await answer.locator('.agent-activity-list .agent-entry-text').allTextContents());
    }
    assert.deepEqual(entries.map((list) => list.slice(1)), [['Permission · Allowed once'], ['Permission · Denied']]);
    assert.match(entries[0][0], /^Permission needed · Run a command\?: \/tmp\/deeply_nested_folder\//);
  });

  it('a permission answered from the keyboard leaves the focus in the message field, not on the page', async () => {
    await openSection('reviews');
    await panel('reviews').getByRole('button', { name: 'New chat' }).last().click();
    await ask('reviews', 'ask leave by keyboard');
    const card = panel('reviews').getByTestId('agent-permission-card');
    await card.waitFor({ timeout: 30_000 });
    const input = panel('reviews').getByRole('textbox', { name: 'Message' });
    // Back from the message field to the card's last answer, as a keyboard user goes.
    await input.focus();
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Deny');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Allow');
    await page.keyboard.press('Enter');
    await card.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Message');
    await lastAnswer('reviews').getByText('Listed as allowed.').waitFor({ timeout: 30_000 });
    // The next question is typed at once.
    await page.keyboard.type('ask leave to deny');
    await page.keyboard.press('Enter');
    await card.waitFor({ timeout: 30_000 });
    await input.focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await card.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Message');
    await lastAnswer('reviews').getByText('Left alone.').waitFor({ timeout: 30_000 });
  });

  it('a chat title cut short in the header reads whole in its tooltip; one that fits keeps "Rename chat"', async () => {
    await openSection('reviews');
    await panel('reviews').getByRole('button', { name: 'New chat' }).last().click();
    await ask('reviews', 'a question to title');
    const header = panel('reviews').locator('.agent-header');
    const rename = async (from, to) => {
      await header.getByRole('button', { name: from }).click();
      await header.getByRole('textbox', { name: 'Chat title' }).fill(to);
      await page.keyboard.press('Enter');
      const title = header.getByRole('button', { name: to });
      await title.waitFor();
      return title.evaluate((b) => ({ cut: b.scrollWidth > b.clientWidth, ellipsis: getComputedStyle(b).textOverflow, tip: b.title }));
    };
    await header.getByRole('button', { name: 'Streaming test' }).waitFor({ timeout: 30_000 });
    // Before any title, the assistant's name stands in its place: cut by a narrow panel, it is read whole.
    await panel('reviews').getByRole('button', { name: 'New chat' }).last().click();
    const name = header.locator('.agent-header-name', { hasText: 'Review assistant' });
    const nameSeen = () => name.evaluate((el) => ({ cut: el.scrollWidth > el.clientWidth, tip: el.title }));
    const nameTip = (tip) => page.waitForFunction((t) => document.querySelector('[data-scope="reviews"] .agent-header-name')?.title === t, tip);
    await header.evaluate((el) => (el.style.width = '150px'));
    await nameTip('Review assistant');
    assert.deepEqual(await nameSeen(), { cut: true, tip: 'Review assistant' });
    await header.evaluate((el) => (el.style.width = '600px'));
    await nameTip('');
    assert.deepEqual(await nameSeen(), { cut: false, tip: '' });
    await header.evaluate((el) => (el.style.width = ''));
    await panel('reviews').getByRole('button', { name: 'Chat history' }).click();
    await panel('reviews').getByRole('dialog', { name: 'Conversation history' }).getByRole('button', { name: 'Streaming test', exact: true }).first().click();
    assert.deepEqual(await rename('Streaming test', 'Ink'), { cut: false, ellipsis: 'ellipsis', tip: 'Rename chat' });
    const long = 'A conversation about the calibration of interferometers across every overnight session of the spring campaign';
    assert.deepEqual(await rename('Ink', long), { cut: true, ellipsis: 'ellipsis', tip: `${long}\nRename chat` }, 'a title cut short is read whole in its tooltip');
    // Short again, the tooltip is the plain one again.
    assert.deepEqual(await rename(long, 'Ink again'), { cut: false, ellipsis: 'ellipsis', tip: 'Rename chat' });
  });

  it('Tab goes through a permission card as it reads: the diff, the box, each answer left to right, then the message field', async () => {
    /** Where the focus is, by what the card shows. */
    const stop = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        if (el?.getAttribute('aria-label') === 'Message') return 'message field';
        if (!el?.closest('[data-testid="agent-permission-card"]')) return `outside the card: ${el?.tagName} ${el?.textContent?.slice(0, 30)}`;
        return el.matches('pre') ? 'diff' : el.matches('input[type="checkbox"]') ? 'box' : el.textContent;
      });
    const walk = async (key, count) => {
      const seen = [];
      for (let i = 0; i < count; i++) {
        await page.keyboard.press(key);
        seen.push(await stop());
      }
      return seen;
    };
    for (const [question, stops] of [
      ['ask leave to list', ['Allow', 'Always allow this file', 'Deny']],
      // Allow waits for the box; always-allow is never offered for a cut diff, but is a stop all
      // the same, so its tooltip says why.
      ['seek consent with a long diff', ['diff', 'box', 'Always allow this file', 'Deny']],
    ]) {
      await openSection('reviews');
      await panel('reviews').getByRole('button', { name: 'New chat' }).last().click();
      await ask('reviews', question);
      const card = panel('reviews').getByTestId('agent-permission-card');
      await card.waitFor({ timeout: 30_000 });
      // From the control before the card: the request's live activity.
      await panel('reviews').locator('.agent-activity-header').last().focus();
      assert.deepEqual(await walk('Tab', stops.length + 1), [...stops, 'message field'], question);
      assert.deepEqual(await walk('Shift+Tab', stops.length), stops.toReversed(), question);
      if (stops[0] === 'diff') {
        // The diff is read from the keyboard, past the part its box shows.
        const diff = card.locator('pre');
        assert.ok(await diff.evaluate((el) => el.scrollHeight > el.clientHeight + 100), 'the diff runs past its box');
        await page.keyboard.press('End');
        await page.waitForFunction(() => document.querySelector('[data-testid="agent-permission-card"] pre').scrollTop > 100);
        await page.keyboard.press('Tab');
        await page.keyboard.press('Space');
        assert.equal(await stop(), 'box');
        assert.deepEqual(await walk('Tab', 4), ['Allow', 'Always allow this file', 'Deny', 'message field'], 'Allow is offered once the box is ticked');
        // Back on the refused answer: announced as unavailable, its reason shown, its press refused.
        await page.keyboard.press('Shift+Tab');
        await page.keyboard.press('Shift+Tab');
        assert.equal(await stop(), 'Always allow this file');
        const always = card.getByRole('button', { name: 'Always allow this file' });
        const tip = page.getByRole('tooltip');
        await tip.waitFor();
        assert.deepEqual(
          {
            disabled: await always.getAttribute('aria-disabled'),
            tip: await tip.innerText(),
            describes: await always.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby'))?.textContent),
          },
          { disabled: 'true', tip: 'Always allow is disabled for truncated diff previews.', describes: 'Always allow is disabled for truncated diff previews.' },
        );
        await page.keyboard.press('Enter');
        await page.keyboard.press('Space');
        const box = await always.boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
        assert.equal(await card.count(), 1, 'the refused answer answered nothing');
      }
      await card.getByRole('button', { name: 'Deny' }).click();
      await card.waitFor({ state: 'detached' });
    }
  });

  it('Stop during a tool call leaves the tool unfinished in the answer, not spinning', async () => {
    await openSection('reviews');
    await panel('reviews').getByRole('button', { name: 'New chat' }).last().click();
    await ask('reviews', 'hang in a tool please');
    const entry = panel('reviews').locator('.agent-entry-tool');
    await entry.waitFor({ timeout: 30_000 });
    assert.equal(await entry.locator('.agent-spinner').count(), 1, 'the running tool spins');
    await panel('reviews').getByRole('button', { name: 'Stop' }).click();
    await panel('reviews').getByText('Response stopped.').waitFor();
    const group = lastAnswer('reviews').locator('.agent-activity');
    if ((await group.locator('.agent-activity-header').getAttribute('aria-expanded')) !== 'true') await group.locator('.agent-activity-header').click();
    const stopped = group.locator('.agent-entry-tool');
    assert.equal(await stopped.locator('.agent-entry-text').textContent(), 'Searching papers');
    assert.deepEqual(
      { spinners: await group.locator('.agent-spinner').count(), dots: await group.locator('.kit-dots').count(), status: await stopped.getAttribute('data-status') },
      { spinners: 0, dots: 0, status: 'unfinished' },
    );
  });

  it('the history list by keyboard: a rename keeps the list and its row focused; Escape on the delete question keeps the list; a delete leaves the rest listed', async () => {
    await openSection('venues');
    for (const question of ['first venue question', 'second venue question']) {
      await panel('venues').getByRole('button', { name: 'New chat' }).last().click();
      await ask('venues', question);
      await panel('venues').getByRole('button', { name: 'Streaming test' }).waitFor({ timeout: 30_000 });
    }
    const list = panel('venues').getByRole('dialog', { name: 'Conversation history' });
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return { inList: !!el?.closest('.agent-history'), label: el?.getAttribute('aria-label') ?? el?.textContent ?? '' };
    });
    await panel('venues').getByRole('button', { name: 'Chat history' }).focus();
    await page.keyboard.press('Enter');
    await list.waitFor();
    await list.locator('.agent-history-row').nth(1).waitFor();
    await page.keyboard.press('Tab'); // the first row
    await page.keyboard.press('Tab'); // its Rename
    assert.deepEqual(await focused(), { inList: true, label: 'Rename Streaming test' });
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Keyboard name');
    await page.keyboard.press('Enter');
    await list.getByRole('button', { name: 'Keyboard name', exact: true }).waitFor();
    assert.deepEqual(await focused(), { inList: true, label: 'Keyboard name' }, 'the renamed row keeps the focus and the list stays open');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { inList: true, label: 'Delete Keyboard name' });
    await page.keyboard.press('Enter');
    const question = page.getByText("This conversation can't be recovered.");
    await question.waitFor();
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    assert.equal(await list.count(), 1, 'Escape answers the question, not the list under it');
    assert.equal((await focused()).inList, true);
    assert.equal(await list.locator('.agent-history-row').count(), 2);
    await list.locator('.agent-history-row').first().hover();
    await list.getByRole('button', { name: 'Delete Keyboard name' }).click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await list.getByRole('button', { name: 'Keyboard name', exact: true }).waitFor({ state: 'detached' });
    assert.equal(await list.count(), 1, 'the list stays open after a delete');
    assert.deepEqual(await list.locator('.agent-history-open').allTextContents(), ['Streaming test']);
    assert.equal((await focused()).inList, true);
    await screenshot(page, 'agent-history-after-delete');
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });
  });

  it('Tab and Shift+Tab go round the history list and never into the transcript it covers', async () => {
    await openSection('venues');
    for (const question of ['a venue question to list', 'another venue question to list']) {
      await panel('venues').getByRole('button', { name: 'New chat' }).last().click();
      await ask('venues', question);
      await panel('venues').getByRole('button', { name: 'Send' }).waitFor({ timeout: 30_000 });
    }
    const list = panel('venues').getByRole('dialog', { name: 'Conversation history' });
    await panel('venues').getByRole('button', { name: 'Chat history' }).focus();
    await page.keyboard.press('Enter');
    await list.locator('.agent-history-row').nth(1).waitFor();
    const rows = await list.locator('.agent-history-row').count();
    const where = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return el?.closest('.agent-history') ? (el.matches('input[type="search"]') ? 'search' : 'list') : `outside: ${el?.className || el?.tagName}`;
      });
    assert.equal(await where(), 'search');
    // Search, then each row's title, Rename and Delete: one more Tab comes back to the search field.
    const forward = [];
    for (let i = 0; i < 3 * rows + 1; i++) {
      await page.keyboard.press('Tab');
      forward.push(await where());
    }
    assert.deepEqual(forward, [...Array(3 * rows).fill('list'), 'search']);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await where(), 'list', 'Shift+Tab on the search field goes to the last row');
    assert.equal(await page.evaluate(() => document.activeElement?.closest('.agent-history-row') === [...document.querySelectorAll('[data-scope="venues"] .agent-history-row')].pop()), true);
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });
  });

  it('a chat being answered reads as used just now in the history list, however long ago it was used before', async () => {
    await openSection('venues');
    await panel('venues').getByRole('button', { name: 'New chat' }).last().click();
    await ask('venues', 'a question asked long ago');
    await panel('venues').getByRole('button', { name: 'Send' }).waitFor({ timeout: 30_000 });
    // Three hours pass in the page before the chat is taken up again.
    await page.evaluate(() => {
      const real = Date.now;
      window.__realDateNow = real;
      Date.now = () => real.call(Date) + 3 * 3600_000;
    });
    try {
      const list = panel('venues').getByRole('dialog', { name: 'Conversation history' });
      const ages = async () => {
        await panel('venues').getByRole('button', { name: 'Chat history' }).click();
        await list.locator('.agent-history-row').first().waitFor();
        const read = await list.locator('.agent-history-row').evaluateAll((rows) =>
          rows.map((r) => ({ shown: r.classList.contains('agent-history-row-on'), age: r.querySelector('.agent-history-age')?.textContent })),
        );
        await page.keyboard.press('Escape');
        await list.waitFor({ state: 'detached' });
        return { shown: read.filter((r) => r.shown).map((r) => r.age), others: [...new Set(read.filter((r) => !r.shown).map((r) => r.age))] };
      };
      assert.deepEqual(await ages(), { shown: ['3h ago'], others: ['3h ago'] });
      await ask('venues', 'slow answer to an old chat');
      await page.waitForFunction(() => /three/.test([...document.querySelectorAll('[data-scope="venues"] [data-role="assistant"]')].pop()?.textContent ?? ''), null, { timeout: 30_000 });
      assert.equal(await panel('venues').getByRole('button', { name: 'Stop' }).count(), 1, 'the answer is still coming');
      assert.deepEqual(await ages(), { shown: ['just now'], others: ['3h ago'] });
      await panel('venues').getByRole('button', { name: 'Send' }).waitFor({ timeout: 30_000 });
    } finally {
      await page.evaluate(() => (Date.now = window.__realDateNow));
    }
  });

  it('the transcript follows a streaming answer at its bottom, stays put when the user scrolls up, and follows again back at the bottom', async () => {
    await openSection('reviews');
    // The header's action, after the title of a chat that may itself be called "New chat".
    await panel('reviews').getByRole('button', { name: 'New chat' }).last().click();
    // The pointer over the transcript holds the view still: keep it away.
    await page.mouse.move(1, 1);
    await ask('reviews', 'please follow along');
    // Followed once the answer has text.
    await lastAnswer('reviews').getByText('Another line', { exact: false }).first().waitFor({ timeout: 30_000 });
    const transcript = '[data-scope="reviews"] .agent-transcript';
    // Every frame in which the content changed size, as it is painted: this observer is called
    // after the panel's own, in the same rendering step. `blank`: the answer's blocks in view
    // whose text is not laid out (painted as an empty placeholder).
    await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      window.__frames = [];
      const blank = () => {
        const view = el.getBoundingClientRect();
        return [...el.querySelectorAll('.agent-answer-text > *')].filter((block) => {
          const box = block.getBoundingClientRect();
          if (box.bottom <= view.top || box.top >= view.bottom) return false;
          const text = document.createRange();
          text.selectNodeContents(block);
          return text.getBoundingClientRect().height === 0;
        }).length;
      };
      new ResizeObserver(() => window.__frames.push({ top: el.scrollTop, height: el.scrollHeight, gap: el.scrollHeight - el.scrollTop - el.clientHeight, blank: blank() })).observe(
        el.querySelector('.agent-transcript-content'),
      );
    }, transcript);
    const frames = () => page.evaluate(() => window.__frames);
    const streaming = () => panel('reviews').getByRole('button', { name: 'Stop' }).count();
    const room = await page.evaluate((sel) => document.querySelector(sel).clientHeight, transcript);
    const grown = (than) => page.waitForFunction((h) => window.__frames.at(-1)?.height > h, than, { timeout: 30_000 });
    const last = async () => (await frames()).at(-1);
    // Three screenfuls in: every frame so far showed the bottom of the answer.
    await grown(3 * room);
    assert.equal(await streaming(), 1, 'the answer was still streaming while it was followed');
    let seen = await frames();
    assert.ok(seen.length >= 5, `the answer grew over several frames (${seen.length})`);
    assert.deepEqual(seen.filter((f) => f.gap > 2), [], 'every frame while streaming is at the bottom');
    assert.deepEqual(seen.filter((f) => f.blank > 0), [], 'every frame while streaming shows the text at the bottom, not empty placeholders');
    // The user scrolls up: the view stays where they put it while the answer grows below.
    const up = await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      el.scrollTop -= 300;
      return { top: el.scrollTop, from: window.__frames.length };
    }, transcript);
    await grown((await last()).height + room);
    seen = (await frames()).slice(up.from);
    assert.deepEqual(seen.filter((f) => f.top !== up.top), [], 'the view stays where the user scrolled');
    assert.ok(seen.at(-1).gap > room, 'the answer grew below the view');
    // Back at the bottom, it follows again.
    // Counted from the frame after the scroll event: the panel learns that the user is back at the
    // bottom from that event, and a render that lands between the scroll and its event is not followed.
    const back = await page.evaluate(
      (sel) =>
        new Promise((resolve) => {
          const el = document.querySelector(sel);
          el.addEventListener('scroll', () => requestAnimationFrame(() => resolve(window.__frames.length)), { once: true });
          el.scrollTop = el.scrollHeight;
        }),
      transcript,
    );
    await grown((await last()).height + room);
    assert.equal(await streaming(), 1, 'the answer was still streaming when following resumed');
    // The end of the answer leaves the view at its bottom, with no jump in any frame.
    await panel('reviews').getByRole('button', { name: 'Send' }).waitFor({ timeout: 60_000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    seen = (await frames()).slice(back);
    assert.deepEqual(seen.filter((f) => f.gap > 2), [], 'every frame after coming back to the bottom is at the bottom');
    assert.deepEqual(seen.filter((f) => f.blank > 0), [], 'every frame after coming back to the bottom shows its text');
    const end = await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      return el.scrollHeight - el.scrollTop - el.clientHeight;
    }, transcript);
    assert.ok(end <= 2, `at the bottom when the answer has ended (${end} px above it)`);
    assert.match(await lastAnswer('reviews').textContent(), /(Another line of the answer that keeps it growing\.\s*){160}$/);
  });

  it('a new question under a short exchange moves up to sit 12 px below the top while its answer streams', async () => {
    await openSection('venues');
    await panel('venues').getByRole('button', { name: 'New chat' }).last().click();
    await page.mouse.move(1, 1);
    await ask('venues', 'a short first question');
    await panel('venues').getByRole('button', { name: 'Send' }).waitFor({ timeout: 30_000 });
    await ask('venues', 'a slow second question');
    await page.waitForFunction(() => /three/.test([...document.querySelectorAll('[data-scope="venues"] [data-role="assistant"]')].pop()?.textContent ?? ''), null, { timeout: 30_000 });
    const offset = await page.evaluate(() => {
      const el = document.querySelector('[data-scope="venues"] .agent-transcript');
      const question = [...el.querySelectorAll('[data-role="user"]')].pop();
      return question.getBoundingClientRect().top - el.getBoundingClientRect().top;
    });
    assert.ok(Math.abs(offset - 12) <= 2, `the question sits ${offset} px below the top of the transcript`);
    await panel('venues').getByRole('button', { name: 'Send' }).waitFor({ timeout: 30_000 });
  });

  it('a reload brings back the conversation and its title', async () => {
    await openSection('plan');
    await panel('plan').getByRole('button', { name: 'Streaming test' }).waitFor({ timeout: 30_000 });
    await page.reload();
    await ready(page);
    await openSection('plan');
    await panel('plan').getByText('Continued answer.').waitFor({ timeout: 30_000 });
    await panel('plan').getByRole('button', { name: 'Streaming test' }).waitFor();
    assert.equal(await panel('plan').locator('[data-role="user"]').innerText(), 'slow answer please');
    assert.deepEqual(errors, []);
  });
});

const DRIP = Array.from({ length: 60 }, (_, i) => `w${i + 1}`).join(' ');
const BIG_CHARS = 100_000;
// Markdown, multi-byte characters and citation markers, streamed a few characters at a time and
// with no final text to replace them: the pieces split every construct, and the network's chunks
// split the characters' bytes.
const PIECED = Array.from({ length: 150 }, (_, i) => `Part ${i}: **bold é ${i}** then \`code 日本\`, a marker [^e${(i % 3) + 1}] and 🎉 ok.\n\n- an item **with bold** ${i}\n- one _in italics_ 🎉\n\n`).join('');
const KEEP_SCRIPT = {
  rules: [
    { match: { conversation_prefix: 'title-' }, steps: [{ final: 'Kept chat' }] },
    { match: { prompt_contains: 'drip' }, steps: [{ text: DRIP, delay: 0.25 }] },
    { match: { prompt_contains: 'markdown in pieces' }, steps: [{ text: PIECED, chunks: Math.floor(PIECED.length / 3) }] },
    { match: { prompt_contains: 'big answer' }, steps: [{ text: 'lorem ipsum ', repeat: BIG_CHARS / 12, chunks: 20 }] },
    { steps: [{ text: 'Plain answer.' }] },
  ],
};

describe('agent conversations across reloads and full storage', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  const panel = () => page.locator('[data-testid="agent-panel"][data-scope="plan"]');
  // Without the line breaks WebKitGTK keeps after a trailing block (the standard's innerText drops them).
  const users = () => page.evaluate(() => [...document.querySelectorAll('[data-scope="plan"] [data-role="user"]')].map((e) => e.innerText.replace(/\n+$/, '')));
  const answers = () => panel().locator('[data-role="assistant"]');
  const openPlan = async () => {
    await harness.emit('menu:command', 'nav-plan');
    await page.locator('.tab-body:not([hidden]) .section-body:not([hidden]) .section-center[data-section="plan"]').waitFor();
    const toggle = page.locator('.ai-toggle');
    if ((await toggle.getAttribute('aria-pressed')) !== 'true') await toggle.click();
    await panel().waitFor();
  };
  const askAndWait = async (text, done) => {
    await askIn(panel(), text);
    await panel().getByRole('button', { name: 'Send' }).waitFor({ timeout: 60_000 });
    if (done) await done();
  };
  const reload = async () => {
    await page.reload();
    await ready(page);
    await openPlan();
  };
  const waitUsers = (n) => page.waitForFunction((count) => document.querySelectorAll('[data-scope="plan"] [data-role="user"]').length === count, n, { timeout: 30_000 });
  const engineConversation = async (id) => (await engine(harness, 'GET', '/v1/agent/conversations')).conversations.find((c) => c.id === id);

  before(async () => {
    const scriptPath = join(ROOT, 'out', 'agent-e2e-keep-script.json');
    mkdirSync(join(ROOT, 'out'), { recursive: true });
    writeFileSync(scriptPath, JSON.stringify(KEEP_SCRIPT));
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness({ env: { OSKEL_STANDIN_AGENT_SCRIPT: scriptPath } });
    ({ page, errors } = await openPage(browser, harness, server.url));
    await ready(page);
    await openPlan();
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('a reload during a third answer keeps all three turns, the cut one marked; the chat text size applies', async () => {
    await askAndWait('first question');
    await askAndWait('second question');
    await askIn(panel(), 'drip the third');
    await page.waitForFunction(() => /w4\b/.test([...document.querySelectorAll('[data-scope="plan"] [data-role="assistant"]')].pop()?.textContent ?? ''), null, { timeout: 30_000 });
    await page.evaluate(() => {
      localStorage.setItem('oskel.chatTextSize.v2', '1');
      localStorage.setItem('oskel.chatTextSize', 'large');
    });
    await reload();
    await waitUsers(3);
    assert.deepEqual(await users(), ['first question', 'second question', 'drip the third']);
    const cut = answers().last();
    await cut.getByText('The connection closed before the answer finished.').waitFor({ timeout: 30_000 });
    // The local copy shows the cut turn at once; the engine's partial answer replaces it once the
    // engine has seen the page go, which may take a few of the page's asks.
    await answers().filter({ hasText: /^w1 w2 w3 w4/ }).last().waitFor({ timeout: 30_000 });
    assert.match(await cut.textContent(), /^w1 w2 w3 w4/);
    assert.doesNotMatch(await cut.textContent(), /w60/);
    assert.ok(((await panel().getAttribute('class')) ?? '').split(/\s+/).includes('agent-text-large'));
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('[data-scope="plan"] .agent-bubble')).fontSize), '15px');
    await screenshot(page, 'agent-reload-cut-turn');
  });

  it('a reload during a first answer shows it cut once the engine has it; the draft title reaches the engine; renames are trimmed', async () => {
    await panel().getByRole('button', { name: 'New chat' }).click();
    await askIn(panel(), 'drip the first');
    await page.waitForFunction(() => /w2\b/.test(document.querySelector('[data-scope="plan"] [data-role="assistant"]')?.textContent ?? ''), null, { timeout: 30_000 });
    const id = await panel().getAttribute('data-conversation');
    // While the first answer streams, the list and the engine already hold the draft title.
    await panel().getByRole('button', { name: 'drip the first' }).waitFor({ timeout: 10_000 });
    assert.equal((await engineConversation(id))?.title, 'drip the first');
    await reload();
    await waitUsers(1);
    assert.equal(await panel().getAttribute('data-conversation'), id);
    await answers().last().getByText('The connection closed before the answer finished.').waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => /^w1 w2/.test(document.querySelector('[data-scope="plan"] [data-role="assistant"]')?.textContent ?? ''), null, { timeout: 30_000 });

    const rename = async (text) => {
      await panel().locator('.agent-header .agent-title-button').click();
      const field = panel().getByRole('textbox', { name: 'Chat title' });
      await field.fill(text);
      await field.press('Enter');
    };
    await rename('  My chat  ');
    await panel().getByRole('button', { name: 'My chat', exact: true }).waitFor();
    for (let i = 0; i < 50 && (await engineConversation(id))?.title !== 'My chat'; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal((await engineConversation(id))?.title, 'My chat');
    await rename('   ');
    await panel().getByRole('button', { name: 'My chat', exact: true }).waitFor();
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await engineConversation(id))?.title, 'My chat');
  });

  it('an answer streamed a few characters at a time keeps its text whole and renders as it does read whole after a reload', async () => {
    await panel().getByRole('button', { name: 'New chat' }).click();
    const localId = (await panel().getAttribute('data-conversation')).replace(/^chat-plan-/, '');
    await askAndWait('markdown in pieces');
    const shown = () => page.evaluate(() => [...document.querySelectorAll('[data-scope="plan"] [data-role="assistant"] .agent-answer-text')].pop()?.innerHTML ?? '');
    const streamed = await shown();
    const text = await answers().last().textContent();
    assert.equal(text.match(/🎉/gu)?.length, 300);
    assert.equal(text.match(/日本/g)?.length, 150);
    assert.equal(text.match(/\[\^e[123]\]/g)?.length, 150);
    assert.equal(await answers().last().locator('strong').count(), 300);
    assert.equal(await answers().last().locator('em').count(), 150);
    assert.equal(await answers().last().locator('code').count(), 150);
    // The copy kept is the text as streamed.
    await page.waitForFunction((id) => !JSON.parse(localStorage.getItem('kivo.chat.v2.plan.index') ?? '[]').find((e) => e.id === id)?.running, localId, { timeout: 30_000 });
    const kept = await page.evaluate((id) => JSON.parse(localStorage.getItem(`kivo.chat.v2.plan.conv.${id}`) ?? '[]').map((m) => m.text), localId);
    assert.deepEqual(kept, ['markdown in pieces', PIECED]);
    await reload();
    await answers().last().getByText('Part 149:').waitFor({ timeout: 30_000 });
    assert.equal(await panel().getAttribute('data-conversation'), `chat-plan-${localId}`);
    assert.equal(await shown(), streamed);
    assert.deepEqual(errors, []);
  });

  it('a reload in the very task that shows an answer ended finds it whole in the local copy', async () => {
    await panel().getByRole('button', { name: 'New chat' }).click();
    const localId = (await panel().getAttribute('data-conversation')).replace(/^chat-plan-/, '');
    // The copy is written once the end is drawn: a page gone before that must write it as it goes.
    await page.evaluate(() => {
      const root = document.querySelector('[data-testid="agent-panel"][data-scope="plan"]');
      const watch = new MutationObserver(() => {
        const answer = root.querySelector('[data-role="assistant"]')?.textContent ?? '';
        if (root.querySelector('.agent-toolbar .kit-button-secondary') || !answer.includes('Plain answer.')) return;
        watch.disconnect();
        window.__leaving = true;
        sessionStorage.setItem('reloadedAtEnd', 'yes');
        location.reload();
      });
      watch.observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await askIn(panel(), 'a question answered plainly');
    for (let i = 0; ; i++) {
      const reloaded = await page
        .evaluate(() => !window.__leaving && sessionStorage.getItem('reloadedAtEnd') === 'yes' && document.readyState === 'complete')
        .catch(() => false);
      if (reloaded) break;
      assert.ok(i < 300, 'the page reloaded when the answer ended');
      await new Promise((r) => setTimeout(r, 100));
    }
    const stored = await page.evaluate((id) => {
      const entry = JSON.parse(localStorage.getItem('kivo.chat.v2.plan.index') ?? '[]').find((e) => e.id === id);
      return { entry, messages: JSON.parse(localStorage.getItem(`kivo.chat.v2.plan.conv.${id}`) ?? '[]') };
    }, localId);
    assert.equal(stored.entry?.running, undefined, 'the copy was saved after the answer ended, not only when it started');
    assert.deepEqual(
      stored.messages.map((m) => [m.role, m.text]),
      [
        ['user', 'a question answered plainly'],
        ['assistant', 'Plain answer.'],
      ],
    );
    await ready(page);
    await openPlan();
    await answers().getByText('Plain answer.').waitFor({ timeout: 30_000 });
    assert.equal(await panel().getAttribute('data-conversation'), `chat-plan-${localId}`);
  });

  it('with local storage full, every answer comes back after a reload and the user is told', async () => {
    await panel().getByRole('button', { name: 'New chat' }).click();
    // Fill the page's storage, then free room for about two and a half answers.
    await page.evaluate(() => {
      const sizes = [262_144, 16_384, 1024];
      let n = 0;
      for (const size of sizes) {
        const chunk = 'f'.repeat(size);
        try {
          for (;;) localStorage.setItem(`filler.${size}.${n++}`, chunk);
        } catch {
          // Full at this size: go on with a smaller one.
        }
      }
      localStorage.removeItem('filler.262144.0');
    });
    const answered = (n) => async () => page.waitForFunction((count) => document.querySelectorAll('[data-scope="plan"] [data-role="assistant"]').length === count, n, { timeout: 60_000 });
    await askAndWait('big answer one', answered(1));
    await askAndWait('big answer two', answered(2));
    await askAndWait('big answer three', answered(3));
    await page.getByText('This chat could not be saved on this device', { exact: false }).waitFor({ timeout: 20_000 });
    await reload();
    await waitUsers(3);
    assert.deepEqual(await users(), ['big answer one', 'big answer two', 'big answer three']);
    // The local copy shows at once; the last answer, which it could not hold, comes from the
    // engine's transcript once that is read.
    await page.waitForFunction(
      (min) => [...document.querySelectorAll('[data-scope="plan"] [data-role="assistant"]')].filter((el) => el.textContent.length >= min).length === 3,
      BIG_CHARS * 0.99,
      { timeout: 30_000 },
    );
    const lengths = await page.evaluate(() => [...document.querySelectorAll('[data-scope="plan"] [data-role="assistant"]')].map((el) => el.textContent.length));
    assert.equal(lengths.length, 3);
    for (const length of lengths) assert.ok(length >= BIG_CHARS * 0.99, `answer of ${length} characters`);
    assert.deepEqual(errors, []);
  });
});

const WORKSPACE_PAGE = join(ROOT, 'out/workspace-page');
const EDIT_SCRIPT = {
  rules: [
    { match: { conversation_prefix: 'title-' }, steps: [{ final: 'Edit test' }] },
    {
      match: { prompt_contains: 'make it large' },
      steps: [{ tool: 'apply_workspace_edit', args: { rel_path: 'main.tex', edits: [{ old_text: 'a small effect', new_text: 'a large effect' }] } }, { text: 'Edited.' }],
    },
    {
      match: { prompt_contains: 'try closing' },
      steps: [{ tool: 'apply_workspace_edit', args: { rel_path: 'main.tex', edits: [{ old_text: 'Opening', new_text: 'Closing' }] } }, { text: 'Left as it was.' }],
    },
  ],
};

describe('agent edits in the workspace', () => {
  let server;
  let browser;
  let harness;
  let page;
  let dir;
  const main = () => readFileSync(join(dir, 'main.tex'), 'utf8');
  const agentPanel = () => page.locator('[data-testid="agent-panel"]');
  const ask = (text) => askIn(agentPanel(), text);
  /** The permission decisions the last answer's activity list records, unfolding it first. */
  const decisions = async () => {
    const answer = agentPanel().locator('[data-role="assistant"]').last();
    // The group folds itself when the turn ends: read it once the turn has ended.
    await answer.locator('.agent-activity:not([data-live])').first().waitFor();
    const header = answer.locator('.agent-activity-header').first();
    if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click();
    await answer.locator('.agent-activity-list').first().waitFor();
    const entries = await page.evaluate(() =>
      [...[...document.querySelectorAll('[data-testid="agent-panel"] [data-role="assistant"]')].pop().querySelectorAll('.agent-activity-list .agent-entry-text')].map((e) => e.innerText.replace(/\n+$/, '')),
    );
    return entries.filter((t) => /^Permission · /.test(t)).map((t) => t.replace(/^Permission · /, ''));
  };

  before(async () => {
    const built = spawnSync('npx', ['vite', 'build', '--config', 'vite.workspace-page.config.ts', '--logLevel', 'error'], { cwd: join(ROOT, 'renderer'), stdio: 'inherit' });
    assert.equal(built.status, 0, 'the workspace test page must build');
    const scriptPath = join(ROOT, 'out', 'agent-e2e-edit-script.json');
    writeFileSync(scriptPath, JSON.stringify(EDIT_SCRIPT));
    server = await serveStatic(WORKSPACE_PAGE);
    browser = await launchBrowser();
    harness = await startHarness({ env: { OSKEL_STANDIN_AGENT_SCRIPT: scriptPath } });
    dir = join(harness.base, 'home', 'paper');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'main.tex'), '\\documentclass{article}\n\\begin{document}\nOpening words.\nWe found a small effect.\n\\end{document}\n');
    await harness.answerNextDialog(dir);
    ({ page } = await openPage(browser, harness, `${server.url}/workspace-page.html?root=${encodeURIComponent(dir)}`));
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 60_000 });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kivo:toggle-right-panel')));
    await agentPanel().waitFor();
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('Allow writes the file on disk and the open manuscript shows the edit', async () => {
    await ask('make it large please');
    const card = page.getByTestId('agent-permission-card');
    await card.waitFor({ timeout: 30_000 });
    assert.match(await card.innerText(), /main\.tex \+1 -1/);
    assert.match(await card.locator('pre').innerText(), /-We found a small effect\.\n\+We found a large effect\./);
    assert.equal(main().includes('a small effect'), true, 'nothing is written before the answer');
    await screenshot(page, 'agent-permission-card');
    await card.getByRole('button', { name: 'Allow', exact: true }).click();
    await agentPanel().getByText('Edited.').waitFor({ timeout: 30_000 });
    assert.match(main(), /We found a large effect\./);
    await page.waitForFunction(() => /a large effect/.test(document.querySelector('.ws-manuscript')?.textContent ?? ''), null, { timeout: 20_000 });
    assert.equal(await page.getByTestId('agent-permission-card').count(), 0);
    assert.deepEqual(await decisions(), ['Allowed once']);
  });

  it('"Find citations" on a selection opens the panel and asks the agent', async () => {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kivo:toggle-right-panel')));
    await agentPanel().waitFor({ state: 'detached' });
    const line = page.locator('.ws-manuscript .cm-line', { hasText: 'Opening words.' });
    await line.click();
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
    await page.getByRole('button', { name: '✦ Find citations' }).dispatchEvent('mousedown');
    const asked = agentPanel().locator('[data-role="user"]').last();
    await asked.getByText('Find citations from my reference library for this passage:').waitFor({ timeout: 20_000 });
    assert.match(await asked.innerText(), /"""\nOpening words\.\n"""/);
    await agentPanel().getByRole('button', { name: 'Send' }).waitFor({ timeout: 30_000 });
  });

  it('Deny leaves the file untouched, its modification time included', async () => {
    const before = statSync(join(dir, 'main.tex')).mtimeMs;
    await ask('try closing the opening');
    const card = page.getByTestId('agent-permission-card');
    await card.waitFor({ timeout: 30_000 });
    await card.getByRole('button', { name: 'Deny' }).click();
    await agentPanel().getByText('Left as it was.').waitFor({ timeout: 30_000 });
    assert.equal(statSync(join(dir, 'main.tex')).mtimeMs, before);
    assert.match(main(), /Opening words\./);
    assert.deepEqual(await decisions(), ['Denied']);
  });
});

describe('the agent in a file tab while its edit waits for permission', () => {
  let ws;
  before(async () => {
    const scriptPath = join(ROOT, 'out', 'agent-e2e-tab-script.json');
    mkdirSync(join(ROOT, 'out'), { recursive: true });
    writeFileSync(
      scriptPath,
      JSON.stringify({
        rules: [
          { match: { conversation_prefix: 'title-' }, steps: [{ final: 'Tab test' }] },
          { match: { prompt_contains: 'make the notes say large' }, steps: [{ tool: 'apply_workspace_edit', args: { rel_path: 'notes.md', edits: [{ old_text: 'a small effect', new_text: 'a large effect' }] } }, { text: 'Done here.' }] },
        ],
      }),
    );
    const long = Array.from({ length: 200 }, (_, i) => `Line ${i + 1} of a long file.`).join('\n');
    ws = await openWorkspace({ files: { 'notes.md': '# Notes\n\nSome words on the line above.\nWe found a small effect.\n\nMore.\n', 'long.md': `${long}\n` }, env: { OSKEL_STANDIN_AGENT_SCRIPT: scriptPath } });
  });
  after(async () => ws?.close());

  it('the cursor label and the "Editing" label stay clear of each other, and nothing on the tab passes for the unsaved dot', async () => {
    const { page } = ws;
    await page.getByRole('button', { name: 'Files', exact: true }).click();
    await page.locator('[role="treeitem"][data-path="notes.md"]').click();
    const tab = page.locator('.ws-tab', { hasText: 'notes.md' });
    await tab.waitFor({ timeout: 30_000 });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kivo:toggle-right-panel')));
    const panel = page.locator('[data-testid="agent-panel"]');
    await askIn(panel, 'make the notes say large');
    const card = page.getByTestId('agent-permission-card');
    await card.waitFor({ timeout: 30_000 });
    const cursorLabel = page.locator('.ws-agent-cursor-label', { hasText: 'Writing · editing' });
    const markLabel = page.locator('.cm-agent-edit-label', { hasText: 'Editing' });
    await cursorLabel.waitFor();
    await markLabel.waitFor();
    // The cursor wobbles as it waits: a few frames apart, neither label covers the other.
    for (let i = 0; i < 8; i++) {
      const [a, b] = [await cursorLabel.boundingBox(), await markLabel.boundingBox()];
      const apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
      assert.ok(apart, `labels overlap: cursor ${JSON.stringify(a)}, mark ${JSON.stringify(b)}`);
      await new Promise((r) => setTimeout(r, 70));
    }
    /** The marks on the tab drawn as the unsaved dot is: a small filled circle. */
    const dotLike = () =>
      tab.evaluate((el) =>
        [...el.querySelectorAll('*')]
          .filter((e) => {
            const style = getComputedStyle(e);
            const box = e.getBoundingClientRect();
            const filled = style.backgroundColor !== 'rgba(0, 0, 0, 0)' && style.backgroundColor !== 'transparent';
            return box.width > 0 && box.width <= 10 && Math.abs(box.width - box.height) < 1 && style.borderRadius === '50%' && filled;
          })
          .map((e) => e.getAttribute('aria-label')),
      );
    assert.equal(await tab.locator('[data-agent-badge="Writing"]').count(), 1, 'the tab shows the agent at work');
    assert.deepEqual(await dotLike(), [], 'the file is unchanged: nothing on its tab looks unsaved');
    await screenshot(page, 'agent-edit-waiting-in-tab');
    await card.getByRole('button', { name: 'Deny' }).click();
    await panel.getByRole('button', { name: 'Send' }).waitFor({ timeout: 30_000 });
    assert.match(ws.read('notes.md'), /a small effect/);
    // The user's own change: now the tab has the unsaved dot, and only that.
    await page.locator('.ws-editor-pane .cm-content').click();
    await page.keyboard.type('x');
    await tab.locator('[aria-label="Unsaved"]').waitFor();
    assert.deepEqual(await dotLike(), ['Unsaved']);
  });

  it('a cursor on the first line in view has no room above it: its label shows whole, inside the editor', async () => {
    const { page } = ws;
    const cases = [
      // [file, line the reader is at, line scrolled to the top of the editor]
      ['notes.md', 1, 1],
      ['long.md', 100, 100],
    ];
    for (const [file, line, top] of cases) {
      await page.locator(`[role="treeitem"][data-path="${file}"]`).click();
      await page.locator('.ws-tab.ws-on', { hasText: file }).waitFor();
      await page.locator('.ws-editor-pane .cm-content').waitFor();
      await page.evaluate((n) => {
        const scroller = document.querySelector('.ws-editor-pane .cm-scroller');
        const lineTop = [...scroller.querySelectorAll('.cm-line')][0].getBoundingClientRect().height * (n - 1);
        scroller.scrollTop = lineTop;
      }, top);
      const reader = `Reader of ${file}`;
      await page.evaluate(
        ([relPath, n, agentLabel]) =>
          window.dispatchEvent(
            new CustomEvent('oskel:workspace-agent-focus', { detail: { relPath, operation: 'read', fromLine: n, toLine: n, message: `Reading ${relPath}`, agentId: agentLabel, agentLabel, at: Date.now() } }),
          ),
        [file, line, reader],
      );
      const label = page.locator('.ws-agent-cursor-label', { hasText: `${reader} · reading` });
      await label.waitFor();
      const scroller = await page.locator('.ws-editor-pane .cm-scroller').boundingBox();
      // A new cursor is shown before its first frame moves it to its line.
      const inside = (box) => box.y >= scroller.y && box.y + box.height <= scroller.y + scroller.height;
      for (let t = Date.now(); !inside(await label.boundingBox()) && Date.now() - t < 3000; ) await new Promise((r) => setTimeout(r, 50));
      for (let i = 0; i < 5; i++) {
        const box = await label.boundingBox();
        assert.ok(inside(box), `${file}: label ${JSON.stringify(box)} outside the editor ${JSON.stringify(scroller)}`);
        await new Promise((r) => setTimeout(r, 70));
      }
    }
  });
});
