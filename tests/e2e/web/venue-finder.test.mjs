// "Set venue by AI" against the harness and the stand-in's scripted agent: a fenced JSON answer
// shows its candidates in order, with untrusted deadlines and addresses left out, and the chosen
// one becomes the manuscript's target in the engine; prose, an error and an empty answer end in
// their messages; with web tools off in the settings, or no agent signed in, the finder gates and
// sends nothing.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { engineRequest, launchBrowser, openPage, PAGE_DIR, ROOT, screenshot, serveStatic, startHarness } from './harness.mjs';
import { manuscriptNamed, ready, waitFor } from './planningPage.mjs';

const DEADLINE = '2031-03-15';
const CANDIDATES = [
  {
    venueName: ' Journal of Sleep Research ',
    acronym: 'JSR',
    kind: 'Journal',
    venueId: 'v-jsr',
    reasoning: 'Publishes randomised sleep trials.',
    deadline: DEADLINE,
    deadlineSourceUrl: 'https://cfp.sleep-journal.org/2031',
    homepage: 'https://sleep-journal.org',
    confidence: 0.9,
  },
  // Not a calendar day.
  { venueName: 'Conference on Rest', acronym: 'REST', kind: 'Conference', reasoning: 'Rest and recovery.', deadline: '2025-02-30', deadlineSourceUrl: 'https://rest-conf.org/cfp' },
  // Not a web page; a homepage that is no web address either; a kind in lower case.
  { venueName: 'Archive of Naps', kind: 'journal', reasoning: 'Short sleep.', deadline: '2031-06-01', deadlineSourceUrl: 'ftp://files.naps.org/cfp.txt', homepage: 'javascript:alert(1)' },
  // A bare host name and an address with no deadline.
  { venueName: 'Local Workshop', kind: 'Special issue', reasoning: 'Nearby.', deadline: '2031-07-01', deadlineSourceUrl: 'http://localhost/cfp' },
  { venueName: 'Dream Letters', kind: 'Journal', reasoning: 'Letters.', deadlineSourceUrl: 'https://dream-letters.org/cfp' },
  // Dropped: no name.
  { venueName: '   ', kind: 'Journal', deadline: DEADLINE, deadlineSourceUrl: 'https://blank.org/cfp' },
  { reasoning: 'nameless' },
  'not an object',
];
const FENCED = `Here is what I found.\n\n\`\`\`json\n${JSON.stringify({ candidates: CANDIDATES }, null, 2)}\n\`\`\`\n`;

const venueRule = (title, steps) => ({ match: { conversation_prefix: 'venue-agent:', prompt_contains: `Manuscript title: ${title}\n` }, steps });
const SCRIPT = {
  rules: [
    venueRule('Fenced paper', [
      { event: { kind: 'tool-use-start', tool: 'search_venues', id: 't1' } },
      { sleep: 1.5 },
      { event: { kind: 'tool-use-start', tool: 'WebFetch', id: 't2' } },
      { sleep: 1.5 },
      { text: FENCED, chunks: 5 },
    ]),
    venueRule('Kept deadline paper', [{ final: FENCED }]),
    venueRule('Prose paper', [{ text: 'I think the Journal of Sleep Research would suit it, deadline in March.' }]),
    venueRule('Failing paper', [{ text: 'partial' }, { error: 'web search is unavailable' }]),
    venueRule('Silent paper', [{ done: {} }]),
  ],
};

const planRow = (page, title) => page.locator('.section-plan .plan-row:not(.plan-head)').filter({ hasText: title });
const finder = (page) => page.getByRole('dialog', { name: 'Set venue by AI' });
const logOf = (harness) => join(harness.dataDir, 'com.oskel.desktop', 'engine', 'requests.jsonl');
const requests = (harness) =>
  readFileSync(logOf(harness), 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
/** Every request of the finder's agent conversations (opening them and their turns). */
const finderTurns = (harness) =>
  requests(harness).filter((r) => r.method === 'POST' && r.path.startsWith('/v1/agent/sessions') && (decodeURIComponent(r.path).includes('venue-agent:') || (r.body ?? '').includes('venue-agent:')));

/** Starts the page with manuscripts of these titles (and manual deadlines) in the engine, on the Plan. */
async function planWith(browser, harness, url, manuscripts) {
  const opened = await openPage(browser, harness, url);
  await ready(opened.page);
  for (const { title, deadline } of manuscripts) {
    await engineRequest(harness, 'POST', '/v1/manuscripts', deadline ? { title, deadline, deadline_source: 'manual' } : { title });
  }
  // The list is read when the page starts: start it again with the records in place.
  await opened.page.reload();
  await ready(opened.page);
  await opened.page.keyboard.press('Control+1');
  await planRow(opened.page, manuscripts[0].title).waitFor();
  return opened;
}

/**
 * A finder notice's heading and message, each as shown. Read apart: where a paragraph's blank line
 * goes in the notice's innerText differs between engines (WebKit puts it after the paragraph).
 */
const noticeTexts = (notice) => notice.locator('.finder-notice-title, p').allInnerTexts();

/**
 * Opens Settings at "AI assistant", once the section is settled: the local agents' statuses come
 * in after it shows and move the switches below them down, under a click aimed before.
 */
async function openAiSettings(page) {
  await page.keyboard.press('Control+,');
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.getByRole('button', { name: 'AI assistant' }).click();
  await settings.getByText('Checking local agents…').waitFor({ state: 'detached' });
  return settings;
}

async function openFinder(page, title) {
  await planRow(page, title).getByRole('button', { name: 'Set venue by AI' }).click();
  await finder(page).waitFor();
  return finder(page);
}

describe('the venue finder with the scripted agent', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  before(async () => {
    const scriptPath = join(ROOT, 'out', 'venue-finder-script.json');
    mkdirSync(join(ROOT, 'out'), { recursive: true });
    writeFileSync(scriptPath, JSON.stringify(SCRIPT));
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness({ env: { OSKEL_STANDIN_AGENT_SCRIPT: scriptPath } });
    const titles = ['Fenced paper', 'Prose paper', 'Failing paper', 'Silent paper', 'Gated paper'];
    ({ page, errors } = await planWith(browser, harness, server.url, [...titles.map((title) => ({ title })), { title: 'Kept deadline paper', deadline: '2030-01-10' }]));
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('shows the candidates of a fenced answer, trusting only real days read from web pages, and sets the chosen one as the target', async () => {
    const record = await manuscriptNamed(harness, 'Fenced paper');
    const dialog = await openFinder(page, 'Fenced paper');
    await dialog.getByText('Finding venues').waitFor({ timeout: 30_000 });
    assert.match(await dialog.getByRole('status').innerText(), /Analyzing your manuscript, searching venues, and reading CFP pages for real deadlines\./);
    await dialog.getByText('Reading the web').waitFor({ timeout: 30_000 });
    await dialog.locator('.finder-card').first().waitFor({ timeout: 30_000 });

    // One turn on the manuscript's conversation, with web tools, asking with the finder's prompt.
    const turns = requests(harness).filter((r) => r.method === 'POST' && r.path.endsWith('/messages'));
    assert.equal(turns.length, 1);
    assert.equal(decodeURIComponent(turns[0].path), `/v1/agent/sessions/venue-agent:${record.manuscript_id}/messages`);
    const sent = JSON.parse(turns[0].body);
    assert.equal(sent.provider, 'codex');
    assert.equal(sent.webTools, true);
    assert.match(sent.turnId, /^[0-9a-f-]{36}$/);
    assert.match(sent.prompt, /^You help a researcher choose where to submit their manuscript\.\n\nManuscript title: Fenced paper\n\nLinked reference papers \(signal the topic\/field\):\n\(no linked papers\)\n/);
    assert.match(sent.prompt, /\n      "confidence": 0\.0\n    }\n  \]\n}$/);

    const cards = dialog.locator('.finder-card');
    const shown = await cards.evaluateAll((list) =>
      list.map((card) => ({
        name: card.querySelector('.finder-card-name').textContent,
        head: card.querySelector('.finder-card-head').textContent,
        chip: card.querySelector('.planning-chip').textContent,
        deadline: card.querySelector('.finder-card-deadline').textContent,
        source: card.querySelector('.finder-card-deadline a')?.getAttribute('href') ?? null,
        page: card.querySelector('.finder-card-actions a')?.getAttribute('href') ?? null,
      })),
    );
    const date = await page.evaluate((key) => {
      const [y, m, d] = key.split('-').map(Number);
      return new Date(y, m - 1, d).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
    }, DEADLINE);
    assert.deepEqual(shown, [
      { name: 'Journal of Sleep Research', head: 'Journal of Sleep Research(JSR)Journal', chip: 'Journal', deadline: `Deadline ${date} source`, source: 'https://cfp.sleep-journal.org/2031', page: 'https://sleep-journal.org' },
      { name: 'Conference on Rest', head: 'Conference on Rest(REST)Conference', chip: 'Conference', deadline: 'Deadline unknown', source: null, page: null },
      { name: 'Archive of Naps', head: 'Archive of NapsVenue', chip: 'Venue', deadline: 'Deadline unknown', source: null, page: null },
      { name: 'Local Workshop', head: 'Local WorkshopSpecial issue', chip: 'Special issue', deadline: 'Deadline unknown', source: null, page: null },
      { name: 'Dream Letters', head: 'Dream LettersJournal', chip: 'Journal', deadline: 'Deadline unknown', source: null, page: null },
    ]);
    assert.equal(await cards.first().locator('.finder-card-reason').innerText(), 'Publishes randomised sleep trials.');
    assert.equal(await dialog.getByRole('link', { name: 'source' }).getAttribute('target'), '_blank');
    await dialog.getByText('Deadlines link to the call-for-papers page they were read from. A venue with no link means no dated CFP was found — its deadline is shown as unknown, never guessed.').waitFor();
    await screenshot(page, 'venue-finder-candidates');

    await cards.first().getByRole('button', { name: 'Set as target' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitFor(async () => (await manuscriptNamed(harness, 'Fenced paper')).venue_name === 'Journal of Sleep Research', 'the chosen venue in the engine');
    const saved = await manuscriptNamed(harness, 'Fenced paper');
    assert.deepEqual(
      [saved.venue_id, saved.venue_name, saved.deadline, saved.deadline_source, saved.deadline_source_url],
      ['v-jsr', 'Journal of Sleep Research', DEADLINE, 'venue', 'https://cfp.sleep-journal.org/2031'],
    );
    await planRow(page, 'Fenced paper').getByRole('button', { name: 'Journal of Sleep Research' }).waitFor();
  });

  it('a candidate without a trusted deadline sets the venue and keeps the manuscript’s own deadline', async () => {
    const dialog = await openFinder(page, 'Kept deadline paper');
    await dialog.getByRole('article', { name: 'Conference on Rest' }).getByRole('button', { name: 'Set as target' }).click({ timeout: 30_000 });
    await dialog.waitFor({ state: 'detached' });
    await waitFor(async () => (await manuscriptNamed(harness, 'Kept deadline paper')).venue_name === 'Conference on Rest', 'the chosen venue in the engine');
    const saved = await manuscriptNamed(harness, 'Kept deadline paper');
    assert.deepEqual([saved.venue_id, saved.deadline, saved.deadline_source, saved.deadline_source_url ?? null], [null, '2030-01-10', 'manual', null]);
  });

  it('prose, an error event and an empty answer end in their messages', async () => {
    const cases = [
      ['Prose paper', 'The AI returned an unreadable response.'],
      ['Failing paper', 'web search is unavailable'],
      ['Silent paper', 'The AI returned no answer.'],
    ];
    for (const [title, message] of cases) {
      const dialog = await openFinder(page, title);
      const alert = dialog.getByRole('alert');
      await alert.waitFor({ timeout: 30_000 });
      assert.deepEqual(await noticeTexts(alert), ['Couldn’t find venues', message], title);
      assert.equal(await dialog.locator('.finder-card').count(), 0);
      assert.equal(await dialog.locator('.finder-foot').count(), 0);
      if (title === 'Prose paper') await screenshot(page, 'venue-finder-error');
      // Closing by the dimmed area; a click inside the dialog keeps it.
      await dialog.locator('.finder-head').click();
      assert.equal(await finder(page).count(), 1);
      await page.mouse.click(5, 5);
      await finder(page).waitFor({ state: 'detached' });
      const record = await manuscriptNamed(harness, title);
      assert.equal(record.venue_name ?? null, null);
    }
  });

  it('with agent web tools off in the settings it gates and sends nothing; turned on again it runs', async () => {
    const before = finderTurns(harness).length;
    let settings = await openAiSettings(page);
    await settings.getByRole('switch', { name: 'Agent web tools' }).uncheck();
    await settings.getByRole('button', { name: 'Close settings' }).click();

    const dialog = await openFinder(page, 'Gated paper');
    assert.deepEqual(await noticeTexts(dialog.locator('.finder-notice')), [
      'Agent web access is off',
      'Finding venues needs web access to read call-for-papers pages. Turn on Agent web tools in Settings → AI assistant, then try again.',
    ]);
    await screenshot(page, 'venue-finder-web-off');
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(finderTurns(harness).length, before, 'nothing is sent');
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });

    settings = await openAiSettings(page);
    await settings.getByRole('switch', { name: 'Agent web tools' }).check();
    await settings.getByRole('button', { name: 'Close settings' }).click();
    const again = await openFinder(page, 'Gated paper');
    // No rule answers this title: the stand-in echoes the prompt, which is no JSON.
    await again.getByText('The AI returned an unreadable response.').waitFor({ timeout: 30_000 });
    assert.ok(finderTurns(harness).length > before);
    await again.getByRole('button', { name: 'Close' }).click();
    assert.deepEqual(errors, []);
  });
});

describe('the venue finder with no agent signed in', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness({ env: { OSKEL_STANDIN_AGENT_SIGNED_OUT: '1' } });
    ({ page, errors } = await planWith(browser, harness, server.url, [{ title: 'Lonely paper' }]));
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('asks for a web-capable agent and sends nothing', async () => {
    const providerChecks = () => requests(harness).filter((r) => r.method === 'GET' && r.path === '/v1/agent/providers').length;
    const checked = providerChecks();
    const dialog = await openFinder(page, 'Lonely paper');
    await dialog.getByText('A web-capable agent is required').waitFor({ timeout: 30_000 });
    assert.deepEqual(await noticeTexts(dialog.locator('.finder-notice')), [
      'A web-capable agent is required',
      'Finding venues reads call-for-papers pages on the web. Sign in to an agent that supports web tools in Settings → AI assistant, then try again.',
    ]);
    assert.ok(providerChecks() > checked, 'the providers were asked');
    await screenshot(page, 'venue-finder-needs-agent');
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(finderTurns(harness), []);
    assert.deepEqual(
      requests(harness).filter((r) => r.method === 'POST' && r.path.startsWith('/v1/agent/sessions')),
      [],
    );
    assert.equal((await manuscriptNamed(harness, 'Lonely paper')).venue_name ?? null, null);
    assert.deepEqual(errors, []);
  });
});
