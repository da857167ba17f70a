// A new manuscript started in Markdown: the format picker seeds the folder, the editor shows the
// file as plain text, and Preview renders it beside the editor as the user types.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot } from './harness.mjs';
import { openWorkspace, waitFor } from './workspacePage.mjs';

describe('a new Markdown manuscript', () => {
  let ws;
  let page;
  const editor = () => page.locator('.ws-editor-pane .cm-content');
  before(async () => {
    ws = await openWorkspace({ query: (dir) => `create=paper&base=${encodeURIComponent(dir)}` });
    page = ws.page;
  });
  after(async () => ws?.close());

  it('offers the starting formats once for the new empty folder', async () => {
    const picker = page.getByRole('dialog', { name: 'Choose a starting format' });
    await picker.waitFor({ timeout: 20_000 });
    assert.match(await picker.innerText(), /Start “paper” in one of these formats\. You can add more files anytime\./);
    assert.equal(await picker.getByRole('button', { name: /Word/ }).isDisabled(), true);
    await screenshot(page, 'workspace-format-picker');
    await picker.getByRole('button', { name: /Markdown/ }).click();
    await picker.waitFor({ state: 'detached' });
    await waitFor(() => ws.exists('paper/main.md'), 'main.md seeded');
    assert.equal(ws.read('paper/main.md'), '# Untitled manuscript\n\n## Abstract\n\n## Introduction\n');
  });

  it('opens main.md pinned as plain text, without a fold gutter', async () => {
    await page.locator('.ws-tab.ws-on:not(.ws-preview)', { hasText: 'main.md' }).waitFor();
    await editor().waitFor();
    assert.match(await editor().innerText(), /^# Untitled manuscript/);
    assert.equal(await page.locator('.ws-editor-pane .cm-foldGutter').count(), 0);
    assert.equal(await page.locator('.ws-editor-pane .cm-lineNumbers').count(), 1);
    // Markdown is not highlighted: the heading line holds its text and nothing else.
    assert.equal(await page.locator('.ws-editor-pane .cm-line').first().evaluate((el) => el.children.length), 0);
  });

  it('previews the Markdown beside the editor and follows the typing', async () => {
    const button = page.getByRole('button', { name: 'Preview', exact: true });
    assert.equal(await button.getAttribute('title'), 'Preview main.md');
    await button.click();
    const preview = page.locator('.ws-right-pane');
    await preview.getByRole('heading', { name: 'Untitled manuscript' }).waitFor();
    await editor().click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('Some **bold words** here.');
    await preview.locator('strong', { hasText: 'bold words' }).waitFor();
    await screenshot(page, 'workspace-markdown-preview');
    await preview.getByRole('button', { name: 'Close preview' }).click();
    await preview.waitFor({ state: 'detached' });
    assert.deepEqual(ws.errors.map(String), []);
  });
});
