import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { GALLERY_DIR, launchBrowser, screenshot, serveStatic } from './harness.mjs';
import { unlessWebKit } from './webkit.mjs';

// ---- Not in WebKitGTK ---------------------------------------------------------------------------
// WebKit's WebDriver cannot emulate media features: the colour scheme and reduced motion come from
// the GTK settings of the browser process and cannot be switched live from a test.
const MEDIA_EMULATION = unlessWebKit('WebDriver cannot emulate prefers-color-scheme or prefers-reduced-motion');

describe('UI kit', () => {
  let server;
  let browser;
  before(async () => {
    server = await serveStatic(GALLERY_DIR);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  const open = async (query = '') => {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/gallery.html${query}`);
    await page.getByText('No papers yet').waitFor();
    return page;
  };
  const rootState = (page) =>
    page.evaluate(() => ({
      dark: document.documentElement.classList.contains('dark'),
      black: document.documentElement.getAttribute('data-theme'),
      surface: getComputedStyle(document.documentElement).getPropertyValue('--surface-page').trim(),
    }));

  for (const [theme, expected] of [
    ['light', { dark: false, black: null, surface: '#fff' }],
    ['dark', { dark: true, black: null, surface: '#1e1e1e' }],
    ['black', { dark: true, black: 'black', surface: '#000' }],
  ]) {
    it(`applies the ${theme} theme and saves a screenshot`, async () => {
      const page = await open(`?theme=${theme}`);
      assert.deepEqual(await rootState(page), expected);
      await page.getByRole('button', { name: 'Primary' }).click();
      await page.getByTestId('tip-anchor').hover();
      await page.getByRole('tooltip').waitFor();
      await screenshot(page, `kit-${theme}`);
      await page.close();
    });
  }

  it('follows the system colour scheme live while the choice is "system"', MEDIA_EMULATION, async () => {
    const page = await open('?theme=system');
    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal((await rootState(page)).dark, false);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await page.close();
  });

  it('stacks error toasts, removes a pressed one alone, and expires the rest after 6 s', async () => {
    const page = await browser.context.newPage();
    await page.clock.install();
    await page.goto(`${server.url}/gallery.html?theme=light`);
    // Held still: on a busy machine the real time between steps would expire the toasts early.
    await page.clock.pauseAt(Date.now() + 1000);
    const primary = page.getByRole('button', { name: 'Primary' });
    await primary.click();
    await page.clock.runFor(1000);
    await primary.click();
    const toasts = page.locator('.kit-toast');
    assert.equal(await toasts.count(), 2);
    assert.equal(await toasts.first().textContent(), "Couldn't open the folder — permission denied");
    await toasts.first().click();
    assert.equal(await toasts.count(), 1);
    await page.clock.runFor(4999);
    assert.equal(await toasts.count(), 1);
    await page.clock.runFor(2);
    await page.clock.resume(); // the leaving toast's animation needs frames
    await page.waitForFunction(() => document.querySelectorAll('.kit-toast').length === 0);
    await page.close();
  });

  it('traps focus in a dialog, ignores Escape when locked, closes on Escape otherwise', async () => {
    const page = await open('?theme=light');
    const opener = page.getByRole('button', { name: 'Open locked dialog' });
    await opener.click();
    const dialog = page.getByRole('dialog', { name: 'Example' });
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.equal(await dialog.count(), 1);
    await page.getByRole('button', { name: 'Done' }).click();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Open locked dialog');

    await page.getByRole('button', { name: 'Open dialog', exact: true }).click();
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    await page.close();
  });

  it('Escape closes only the topmost overlay: a popover over a dialog goes first', async () => {
    const page = await open('?theme=light');
    await page.getByRole('button', { name: 'Open picker dialog' }).click();
    const dialog = page.getByRole('dialog', { name: 'Picker' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Pick a colour' }).click();
    const popover = page.getByLabel('Colours');
    await popover.waitFor();
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });
    assert.equal(await dialog.count(), 1, 'the dialog under the popover stays');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await page.getByTestId('log').locator('li').allTextContents(), ['popover closed', 'dialog closed']);
    await page.close();
  });

  it('a choice made in a popover from the keyboard gives the focus back to what opened it', async () => {
    const page = await open('?theme=light');
    await page.getByRole('button', { name: 'Open picker dialog' }).click();
    const dialog = page.getByRole('dialog', { name: 'Picker' });
    await dialog.waitFor();
    const opener = dialog.getByRole('button', { name: 'Pick a colour' });
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? null);
    for (const round of [1, 2]) {
      await opener.focus();
      await page.keyboard.press('Enter');
      const teal = page.getByLabel('Colours').getByRole('button', { name: 'Teal' });
      await teal.waitFor();
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'Teal', `round ${round}: Tab reaches the popover's choice`);
      await page.keyboard.press('Enter');
      await teal.waitFor({ state: 'detached' });
      assert.equal(await focused(), 'Pick a colour', `round ${round}: the focus is back on the opener`);
    }
    // A press on another control beside the popover keeps the focus there.
    await opener.click();
    await page.getByLabel('Colours').waitFor();
    await page.getByLabel('Colour name').click();
    await page.getByLabel('Colours').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Colour name');
    assert.deepEqual(await page.getByTestId('log').locator('li').allTextContents(), ['teal', 'teal', 'popover closed']);
    await page.close();
  });

  it('focuses the confirm button and cancels on Escape', async () => {
    const page = await open('?theme=light');
    await page.getByRole('button', { name: 'Confirm' }).click();
    await page.getByRole('dialog', { name: 'Remove paper?' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Remove');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.getByTestId('log').locator('li').allTextContents(), ['cancelled']);
    await page.close();
  });

  it('opens a tooltip below its element near the top edge and names an unnamed icon option', async () => {
    const page = await open('?theme=light');
    await page.evaluate(() => {
      const anchor = document.querySelector('[data-testid="tip-anchor"]');
      Object.assign(anchor.style, { position: 'fixed', top: '2px', left: '300px' });
    });
    await page.getByTestId('tip-anchor').hover();
    const tip = page.getByRole('tooltip');
    await tip.waitFor();
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[role=tooltip]')).opacity === '1');
    const [anchorBox, tipBox] = [await page.getByTestId('tip-anchor').boundingBox(), await tip.boundingBox()];
    assert.ok(tipBox.y >= anchorBox.y + anchorBox.height, `tooltip at ${tipBox.y} should sit below ${anchorBox.y + anchorBox.height}`);
    assert.equal(await page.getByRole('button', { name: 'Grid view' }).count(), 1);
    await page.close();
  });
  it('a press hides a tooltip until the pointer leaves and comes back, a click without a move or an activating key alike', async () => {
    const page = await open('?theme=light');
    const anchor = page.getByTestId('tip-anchor');
    const tip = page.getByRole('tooltip');
    const box = await anchor.boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const away = async () => {
      await page.mouse.move(at.x, box.y + box.height + 80);
      await tip.waitFor({ state: 'detached' });
    };
    const pressed = [
      ['click', async () => {
        await page.mouse.down();
        await page.mouse.up();
      }],
      ['right click', () => page.mouse.click(at.x, at.y, { button: 'right' })],
    ];
    for (const [name, press] of pressed) {
      await page.mouse.move(at.x, at.y);
      await tip.waitFor();
      await press();
      await tip.waitFor({ state: 'detached' });
      // Well past the open delay with the pointer resting: it must not come back.
      await page.waitForTimeout(600);
      assert.equal(await tip.count(), 0, `${name}: the tooltip came back without a leave`);
      await away();
    }
    await page.mouse.move(at.x, at.y);
    await tip.waitFor();
    await away();
    await page.mouse.move(1, 1);

    // From the keyboard: focus shows it, Enter or Space hides it for as long as the focus stays.
    for (const key of ['Enter', 'Space']) {
      // Tab onto it from the control before it: focus that a key gave is focus-visible.
      await page.evaluate(() => {
        const all = [...document.querySelectorAll('button:not([disabled]), input, [tabindex="0"]')];
        all[all.indexOf(document.querySelector('[data-testid="tip-anchor"]')) - 1].focus();
      });
      await page.keyboard.press('Tab');
      assert.deepEqual(await page.evaluate(() => [document.activeElement?.dataset.testid, document.activeElement?.matches(':focus-visible')]), ['tip-anchor', true]);
      await tip.waitFor();
      await page.keyboard.press(key);
      await tip.waitFor({ state: 'detached' });
      await page.waitForTimeout(600);
      assert.equal(await tip.count(), 0, `${key}: the tooltip came back while focused`);
    }
    await page.close();
  });

  it('search field reports each edit, keeps trailing presses and focuses the input from its icon', async () => {
    const page = await open('?theme=light');
    const field = page.getByRole('searchbox', { name: 'Find' });
    await field.fill('graph');
    assert.equal(await page.getByTestId('query').textContent(), 'Query: graph');
    await page.getByRole('button', { name: 'Clear search' }).click();
    assert.equal(await page.getByTestId('query').textContent(), 'Query: ');
    assert.equal(await field.inputValue(), '');
    assert.equal(await page.getByRole('button', { name: 'Clear search' }).count(), 0);
    await page.getByRole('button', { name: 'Primary' }).focus();
    await page.locator('.kit-search-icon').click();
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'gallery-search');
    await page.keyboard.type('x');
    assert.equal(await page.getByTestId('query').textContent(), 'Query: x');
    await page.close();
  });

  it('menu rows run from the keyboard, cut long labels and show danger in the error colour', async () => {
    const page = await open('?theme=light');
    const menu = page.getByRole('menu', { name: 'Paper actions' });
    const copy = menu.getByRole('menuitem', { name: /Copy citation key/ });
    await copy.focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    assert.deepEqual(await page.getByTestId('log').locator('li').allTextContents(), ['copy', 'open']);
    const label = menu.locator('.kit-menuitem-label').nth(1);
    assert.ok(await label.evaluate((el) => el.scrollWidth > el.clientWidth), 'the long label is cut');
    await menu.getByRole('menuitem', { name: /Open a rather long/ }).hover();
    assert.equal(await page.getByRole('tooltip').textContent(), 'Opens the reader');
    const colour = await menu.getByRole('menuitem', { name: 'Remove' }).evaluate((el) => getComputedStyle(el).color);
    assert.equal(colour, 'rgb(255, 59, 48)');
    await page.close();
  });

  it('view tabs mark one tab current in every variant and name icon tabs by their label', async () => {
    const page = await open('?theme=light');
    const current = () => page.locator('.kit-viewtab[aria-current="true"]').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label') ?? el.textContent));
    assert.deepEqual(await current(), ['Papers12', 'Papers12', 'Papers', 'Papers12']);
    const icons = page.locator('.kit-viewtabs-icon');
    await icons.getByRole('button', { name: 'Network', exact: true }).click();
    assert.deepEqual(await current(), ['Network', 'Network', 'Network', 'Network']);
    await icons.getByRole('button', { name: 'Papers', exact: true }).hover();
    assert.equal(await page.getByRole('tooltip').textContent(), 'Papers');
    await page.close();
  });

  it('text variants and layout primitives take their token sizes, weights and colours', async () => {
    const page = await open('?theme=light');
    const style = (text) =>
      page.getByTestId('texts').getByText(text, { exact: true }).evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.fontSize, s.fontWeight, s.color];
      });
    const primary = 'rgb(20, 23, 26)';
    const secondary = 'rgb(74, 81, 88)';
    const tertiary = 'rgb(107, 113, 120)';
    for (const [text, expected] of [
      ['Strong', ['13px', '500', primary]],
      ['Small strong', ['12px', '500', secondary]],
      ['Secondary', ['13px', '400', secondary]],
      ['Small', ['12px', '400', secondary]],
      ['Meta', ['12px', '400', tertiary]],
      ['Caption', ['11px', '500', tertiary]],
      ['Error strong', ['13px', '500', 'rgb(255, 59, 48)']],
      ['Section', ['12px', '500', tertiary]],
    ]) {
      assert.deepEqual(await style(text), expected, text);
    }
    const scroll = await page.getByTestId('scroll').evaluate((el) => ({
      gutter: getComputedStyle(el).scrollbarGutter,
      scrolls: el.scrollHeight > el.clientHeight,
      height: el.clientHeight,
    }));
    assert.deepEqual(scroll, { gutter: 'stable', scrolls: true, height: 80 });
    const bars = await page.locator('.kit-bar-row, .kit-header-bar').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().height));
    assert.deepEqual(bars, [40, 36]);
    const shimmer = () => page.getByText('Translating… 3/9').evaluate((el) => [getComputedStyle(el).animationName, getComputedStyle(el).webkitTextFillColor]);
    assert.deepEqual(await shimmer(), ['kit-shimmer', 'rgba(0, 0, 0, 0)']);
    await page.close();
  });

  it('the shimmer stops under reduced motion', MEDIA_EMULATION, async () => {
    const page = await open('?theme=light');
    const shimmer = () => page.getByText('Translating… 3/9').evaluate((el) => [getComputedStyle(el).animationName, getComputedStyle(el).webkitTextFillColor]);
    assert.deepEqual(await shimmer(), ['kit-shimmer', 'rgba(0, 0, 0, 0)']);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await shimmer(), ['none', 'rgb(74, 81, 88)']);
    await page.close();
  });
});
