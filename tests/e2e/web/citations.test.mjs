// Common citations and the citation network against the harness: a corpus of papers typeset with
// pdflatex and BibTeX that cite overlapping works is dropped on the Library and imported through
// the queue; the common works are listed with their counts, scoped to a collection, saved into the
// library; the network is drawn with WebGL (checked in the pixels of screenshots) under the
// application's content-security policy.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appPolicy, ENGINE, engineRequest, launchBrowser, openPage, PAGE_DIR, ROOT, screenshot, serveStatic, startHarness } from './harness.mjs';

const ready = (page) => page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });

/** The typeset corpus (built once, cached under out/) and the common works it should give. */
function corpus() {
  const run = spawnSync('python3', [join(ROOT, 'tests/support/citation_corpus.py'), join(ROOT, 'out/citation-corpus')], { encoding: 'utf8', timeout: 300_000 });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

/** The RGB pixels of a PNG, read with ImageMagick. */
function pixels(png) {
  const size = spawnSync('identify', ['-format', '%w %h', png], { encoding: 'utf8' });
  assert.equal(size.status, 0, size.stderr);
  const [width, height] = size.stdout.split(' ').map(Number);
  const raw = spawnSync('convert', [png, '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 });
  assert.equal(raw.status, 0, String(raw.stderr));
  /** The per-channel median of the 5 × 5 pixels around (x, y): a thin line drawn across them does not move it. */
  return (x, y) =>
    [0, 1, 2].map((c) => {
      const values = [];
      for (let dy = -2; dy <= 2; dy++)
        for (let dx = -2; dx <= 2; dx++) values.push(raw.stdout[((Math.round(y) + dy) * width + Math.round(x) + dx) * 3 + c]);
      return values.sort((a, b) => a - b)[12];
    });
}

const hex = (text) => {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  assert.ok(m, `a colour: ${text}`);
  const six = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => parseInt(six.slice(i, i + 2), 16));
};
const towardWhite = (rgb, share) => rgb.map((c) => Math.round(c + (255 - c) * share));
const blend = (rgb, over, alpha) => rgb.map((c, i) => Math.round(c * alpha + over[i] * (1 - alpha)));
const close = (got, want, tolerance = 14) => got.every((c, i) => Math.abs(c - want[i]) <= tolerance);
const near = (got, want, what, tolerance = 14) => assert.ok(close(got, want, tolerance), `${what}: pixel ${got} is not near ${want}`);

const works = (page) => page.locator('.cc-row');
const rowOf = (page, title) => works(page).filter({ has: page.locator('.cc-row-title', { hasText: title }) });

/** In the page: what asking the network's canvas for a WebGL context gives (a handed-over canvas refuses). */
const handedOver = () => {
  try {
    return document.querySelector('.cn-canvas canvas').getContext('webgl2') === null ? 'no context' : 'a context on the page';
  } catch (error) {
    return error.name;
  }
};

describe('common citations and the citation network against the harness', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  let manifest;
  const consoleLines = [];
  const ids = {}; // corpus id → engine paper id
  const table = () => page.getByRole('listbox', { name: 'Library papers' });
  const probe = (name, ...args) => page.evaluate(([n, a]) => window.__OSKEL_TEST_PROBES__.network[n](...a), [name, args]);
  const commonRequests = () => harness.engineRequests().filter((r) => r.method === 'POST' && r.path === '/v1/citations/common').map((r) => JSON.parse(r.body));
  const openCommon = async () => {
    await page.locator('.lib-side-item', { hasText: 'Common citations' }).click();
    await page.getByRole('heading', { name: /Common citations/ }).waitFor();
  };
  const settled = () => page.waitForFunction(() => window.__OSKEL_TEST_PROBES__.network.settled?.(), null, { timeout: 60_000 });
  // Back to the list; the next network asks the drawing worker even where workers have no WebGL
  // (WebKitGTK), which the page otherwise asks only once.
  const listAskingWorkerAgain = async () => {
    await page.getByRole('button', { name: 'List', exact: true }).click();
    await works(page).first().waitFor();
    await page.evaluate(() => Object.assign(window.__OSKEL_TEST_PROBES__.network, { drawOnPage: false, askWorkerAgain: true }));
  };
  // The saved mark shows at the click, before the engine has answered: its record is waited for.
  const engineReference = async (match, what) => {
    for (const deadline = Date.now() + 30_000; ; await new Promise((r) => setTimeout(r, 100))) {
      const found = (await engineRequest(harness, 'GET', '/v1/references')).references.find(match);
      if (found) return found;
      assert.ok(Date.now() < deadline, `${what} did not reach the engine within 30 s`);
    }
  };

  before(async () => {
    manifest = corpus();
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser({ webgl: true });
    harness = await startHarness();
    ({ page, errors } = await openPage(browser, harness, server.url, {
      beforeLoad: (p) =>
        p.addInitScript(() => {
          window.__OSKEL_TEST_PROBES__ = { network: {} };
          // Every page canvas given a WebGL context: making one can hold the page, so the count is watched.
          const webgl = new Set();
          window.__webglCanvases = () => webgl.size;
          const getContext = HTMLCanvasElement.prototype.getContext;
          HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
            const context = getContext.call(this, type, ...rest);
            if (context && /webgl/.test(type)) webgl.add(this);
            if (context && type === 'webgl2') window.__drawingSteps?.push({ frame: frameOf(), what: `webgl2 context ${this.width}x${this.height}` });
            return context;
          };
          // With `__drawingSteps` an array: the steps that hold the page while the drawing starts
          // on it, each with the animation frame it came after (a task after a frame counts in it).
          let frameTime = 0;
          const frameOf = () => frameTime;
          const raf = window.requestAnimationFrame.bind(window);
          window.requestAnimationFrame = (callback) =>
            raf((time) => {
              frameTime = time;
              callback(time);
            });
          const width = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'width');
          Object.defineProperty(HTMLCanvasElement.prototype, 'width', {
            ...width,
            set(value) {
              if (webgl.has(this)) window.__drawingSteps?.push({ frame: frameOf(), what: `view canvas ${value} wide` });
              width.set.call(this, value);
            },
          });
          // The view's canvas joining the page, and whether it was shown then.
          const appendChild = Node.prototype.appendChild;
          Node.prototype.appendChild = function (node) {
            if (webgl.has(node)) window.__drawingSteps?.push({ frame: frameOf(), what: `canvas joins the page, opacity ${node.style.opacity || 1}` });
            return appendChild.call(this, node);
          };
          const gl = WebGL2RenderingContext.prototype;
          const { texImage2D, generateMipmap } = gl;
          gl.texImage2D = function (...args) {
            // The label font's pages (256 pixels and more) are the largest textures the network uploads.
            if (args[3] >= 256) window.__drawingSteps?.push({ frame: frameOf(), what: 'font page upload' });
            return texImage2D.apply(this, args);
          };
          gl.generateMipmap = function (...args) {
            window.__drawingSteps?.push({ frame: frameOf(), what: 'mipmaps' });
            return generateMipmap.apply(this, args);
          };
          // A program's first draw compiles it (with a software rasteriser, tens of milliseconds each).
          const { useProgram, drawElements, drawArrays } = gl;
          const using = new WeakMap();
          const drawnWith = new WeakSet();
          gl.useProgram = function (program) {
            using.set(this, program);
            return useProgram.call(this, program);
          };
          const firstDraw = (context) => {
            const program = using.get(context);
            if (!program || drawnWith.has(program)) return;
            drawnWith.add(program);
            window.__drawingSteps?.push({ frame: frameOf(), what: 'first draw with a program' });
          };
          gl.drawElements = function (...args) {
            firstDraw(this);
            return drawElements.apply(this, args);
          };
          gl.drawArrays = function (...args) {
            firstDraw(this);
            return drawArrays.apply(this, args);
          };
        }),
    }));
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    await ready(page);
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('serves the page under the application policy: an inline script is refused', async () => {
    const response = await page.request.get(server.url);
    assert.equal(response.headers()['content-security-policy'], appPolicy());
    assert.match(appPolicy(), /script-src 'self';/);
    const verdict = await page.evaluate(
      () =>
        new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', (e) => resolve({ ran: window.__inlineRan === true, directive: e.effectiveDirective }), { once: true });
          const script = document.createElement('script');
          script.textContent = 'window.__inlineRan = true';
          document.head.append(script);
        }),
    );
    assert.deepEqual(verdict, { ran: false, directive: 'script-src-elem' });
    consoleLines.length = 0; // the refusal just provoked is the only one allowed
  });

  it('imports the corpus through the queue and lists exactly the works two or more papers cite', async () => {
    await page.keyboard.press('Control+2');
    await page.getByText('This library is empty.').waitFor();
    const box = await page.locator('.lib-empty-panel').boundingBox();
    await harness.drop(manifest.papers.map((p) => p.pdf), { x: box.x + box.width / 2, y: box.y + box.height / 2 });
    for (const p of manifest.papers) await table().getByRole('option').filter({ hasText: p.title }).waitFor({ timeout: 60_000 });
    for (const record of (await engineRequest(harness, 'GET', '/v1/references')).references) {
      const p = manifest.papers.find((x) => x.title === record.title);
      assert.ok(p, `an imported paper is one of the corpus: ${record.title}`);
      assert.equal(record.doi, p.doi);
      ids[p.id] = record.paper_id;
    }

    await openCommon();
    const expected = Object.values(manifest.expected.all).sort((a, b) => b[1].length - a[1].length || a[0].localeCompare(b[0]));
    await works(page).first().waitFor();
    assert.deepEqual(await works(page).locator('.cc-row-title').allTextContents(), expected.map(([title]) => title));
    for (const [title, citing] of expected) {
      const row = rowOf(page, title);
      assert.equal(await row.locator('.cc-row-badge').textContent(), `cited by ${citing.length} of your papers`);
      const titles = manifest.papers.filter((p) => citing.includes(p.id)).map((p) => p.title);
      assert.deepEqual((await row.locator('.cc-row-citing li').allTextContents()).sort(), titles.sort());
    }
    // A work that is itself one of the user's papers is marked; a cited work carries its link.
    assert.equal(await rowOf(page, 'Shared Citation Study Four').locator('.cc-row-saved').textContent(), 'in library ✓');
    const link = rowOf(page, 'Learning to Rank Scientific Papers').getByRole('link', { name: /DOI/ });
    assert.equal(await link.getAttribute('href'), 'https://doi.org/10.1145/3397271.3401001');
    assert.match(await rowOf(page, 'Learning to Rank Scientific Papers').locator('.cc-row-meta').textContent(), /Carol Lee, Dan Park, Eve Kim et al\. · 2020/);
    assert.equal(commonRequests().at(-1).paper_ids, null);
    await screenshot(page, 'common-citations-list');
    // The import's toast leaves 5 s after the last PDF is ready; until then it covers the network's
    // lower middle, where the later tests click nodes.
    await page.locator('[role="status"][aria-label="Import progress"]').waitFor({ state: 'detached', timeout: 30_000 });
  });

  it('keeps each save button on one line in a narrow window, the titles cut short instead', async () => {
    const size = page.viewportSize();
    await page.setViewportSize({ width: 600, height: size.height });
    try {
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('.cc-row')].map((row) => {
          const title = row.querySelector('.cc-row-title');
          const button = [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === '+ Save');
          const text = document.createRange();
          if (button) text.selectNodeContents(button);
          return {
            title: title.textContent,
            cut: title.scrollWidth > title.clientWidth,
            lines: button ? new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size : 0,
          };
        }),
      );
      await screenshot(page, 'common-citations-narrow');
      assert.ok(rows.some((r) => r.cut), `some title is cut short at this width: ${JSON.stringify(rows)}`);
      assert.deepEqual(rows.filter((r) => r.lines > 1).map((r) => r.title), []);
    } finally {
      await page.setViewportSize(size);
    }
  });

  it('saves a listed work into the library with one click', async () => {
    const row = rowOf(page, 'Graph Methods for Citation Analysis');
    await row.getByRole('button', { name: '+ Save' }).click();
    await row.getByText('in library ✓').waitFor();
    const saved = await engineReference((r) => r.doi === '10.1016/j.joi.2019.01.001', 'the saved work');
    assert.equal(saved.paper_id, 'cited-10.1016-j.joi.2019.01.001');
    assert.equal(saved.title, 'Graph Methods for Citation Analysis');
    // The library reloads and the groups are asked for again: the engine now calls it a library paper.
    await page.waitForFunction(() => document.querySelectorAll('.cc-row').length === 5);
    await row.getByText('in library ✓').waitFor();
  });

  it('scopes to a collection, and an empty collection shows its empty state without asking for the whole library', async () => {
    const sidebar = page.locator('.lib-section');
    for (const name of ['Shared topic', 'Empty shelf']) {
      await sidebar.getByRole('button', { name: 'New collection' }).click();
      await sidebar.getByRole('textbox', { name: 'Collection name' }).fill(name);
      await sidebar.getByRole('textbox', { name: 'Collection name' }).press('Enter');
    }
    await sidebar.locator('.lib-side-item', { hasText: 'All references' }).click();
    const row = (id) => table().getByRole('option').filter({ hasText: manifest.papers.find((p) => p.id === id).title });
    await row('P3').click();
    await row('P4').click({ modifiers: ['Control'] });
    await row('P4').click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Reference actions' });
    await menu.getByRole('menuitem', { name: 'Add to collection' }).click();
    await menu.getByRole('menuitem', { name: 'Shared topic' }).click();

    await openCommon();
    const scope = page.getByRole('combobox', { name: 'Common citations scope' });
    await scope.selectOption('Shared topic');
    await page.getByRole('heading', { name: 'Common citations · in "Shared topic"' }).waitFor();
    await page.getByText('Works cited by two or more papers in "Shared topic" (2 papers) - this topic\'s shared foundations.').waitFor();
    const expected = Object.values(manifest.expected['P3+P4']).map(([title]) => title).sort();
    await page.waitForFunction((n) => document.querySelectorAll('.cc-row').length === n, expected.length);
    assert.deepEqual((await works(page).locator('.cc-row-title').allTextContents()).sort(), expected);
    assert.deepEqual(commonRequests().at(-1).paper_ids.sort(), [ids.P3, ids.P4].sort());

    const asked = commonRequests().length;
    await scope.selectOption('Empty shelf');
    await page.getByText('No common citations in "Empty shelf" yet').waitFor();
    await page.getByText('This collection needs at least two papers before they can share citations.').waitFor();
    assert.equal(await works(page).count(), 0);
    assert.equal(commonRequests().length, asked, 'no request for a collection without papers');
    await scope.selectOption('');
    await page.waitForFunction(() => document.querySelectorAll('.cc-row').length === 5);
  });

  it('draws the network with WebGL: node colours by kind and venue, dimming around a hovered node', async () => {
    // The network's code was loaded at idle after start-up: its first opening fetches none of it,
    // and where workers have no WebGL (WebKitGTK) it asks no drawing worker to hear so again.
    await page.waitForFunction(() => window.__OSKEL_TEST_PROBES__.network.loadedAhead === 'loaded', null, { timeout: 30_000 });
    const clicked = await page.evaluate(() => performance.now());
    await page.getByRole('button', { name: 'Network', exact: true }).click();
    await page.getByRole('img', { name: 'Citation network' }).waitFor();
    await settled();
    const fetched = await page.evaluate(
      (from) =>
        performance
          .getEntriesByType('resource')
          .filter((e) => e.startTime >= from && /\.js$/.test(e.name))
          .map((e) => e.name.split('/').pop().replace(/-[\w-]{8}\.js$/, '')),
      clicked,
    );
    const workerScripts = ENGINE === 'webkit' ? ['layoutWorker'] : ['layoutWorker', 'drawWorker'];
    assert.deepEqual(
      fetched.filter((name) => !workerScripts.includes(name)),
      [],
      `scripts fetched as the network first opened: ${fetched}`,
    );
    assert.ok(fetched.includes('layoutWorker'), `the layout worker's script was fetched at the opening: ${fetched}`);
    // The network's code loads on its first opening; the page's own entry script, running since
    // start-up, is not fetched again with it (WebKitGTK downloads a module it is asked to preload).
    const entry = await page.evaluate(() => {
      const src = document.querySelector('script[type="module"][src]').src;
      return {
        fetched: performance.getEntriesByType('resource').filter((e) => e.name === src).length,
        preloads: [...document.querySelectorAll('link[rel="modulepreload"]')].filter((l) => l.href === src).length,
      };
    });
    assert.equal(entry.preloads, 0, 'the entry script asked for again as the network opened');
    assert.ok(entry.fetched <= 1, `the entry script fetched ${entry.fetched} times`);
    // Where workers have WebGL, the page hands its canvas to the drawing worker: starting WebGL there
    // holds no page task, and the page itself makes no WebGL context. WebKitGTK, as the window runs
    // it, gives workers none: the page draws (its view's context and the one the drawing library
    // keeps to read the shader precision).
    const inWorker = ENGINE !== 'webkit';
    assert.equal(await page.evaluate(() => window.__webglCanvases()), inWorker ? 0 : 2, 'WebGL contexts made on the page to open the network');
    assert.equal(await page.evaluate(handedOver), inWorker ? 'InvalidStateError' : 'a context on the page');
    assert.equal(await probe('drawingInWorker'), inWorker);
    const css = await page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return Object.fromEntries(['--accent', '--color-cat-teal', '--color-cat-pink', '--color-status-published', '--text-tertiary', '--surface-page'].map((n) => [n, style.getPropertyValue(n)]));
    });
    const accent = hex(css['--accent']);
    const colourOf = {
      [ids.P1]: accent,
      [ids.P2]: accent,
      [ids.P3]: accent,
      [ids.P4]: accent,
      'cited:10.1016/j.joi.2019.01.001': towardWhite(accent, 0.45), // saved in the last test
      'cited:10.5555/corpus.0004': towardWhite(accent, 0.45), // a library paper
      'cited:10.1145/3397271.3401001': hex(css['--color-cat-pink']), // proceedings: a conference
      'cited:10.48550/arxiv.2101.00001': hex(css['--color-status-published']), // arXiv: a preprint
      'cited:10.1007/s11192-018-2700-1': hex(css['--text-tertiary']), // "Scientometrics": unknown
    };
    const positions = await probe('screenPositions');
    assert.deepEqual(positions.map((n) => n.id).sort(), Object.keys(colourOf).sort());
    const shot = pixels(await screenshot(page, 'citation-network'));
    for (const n of positions) near(shot(n.x, n.y), colourOf[n.id], `node ${n.id}`);

    // Hovering P3 keeps it and the works it cites; everything else fades toward the background.
    const p3 = positions.find((n) => n.id === ids.P3);
    await page.mouse.move(p3.x, p3.y);
    await page.waitForFunction((id) => window.__OSKEL_TEST_PROBES__.network.state().hover === id, ids.P3);
    await page.waitForTimeout(100);
    const hovered = pixels(await screenshot(page, 'citation-network-hover'));
    const neighbours = new Set([ids.P3, 'cited:10.1016/j.joi.2019.01.001', 'cited:10.48550/arxiv.2101.00001', 'cited:10.1007/s11192-018-2700-1']);
    const background = hex(css['--surface-page']);
    for (const n of positions) {
      const want = neighbours.has(n.id) ? colourOf[n.id] : blend(colourOf[n.id], background, 0.2);
      near(hovered(n.x, n.y), want, `${neighbours.has(n.id) ? 'neighbour' : 'dimmed'} node ${n.id}`);
    }
    await page.mouse.move(5, 795);
  });

  it('pans, zooms around the pointer, and selects a node into a card that saves or shows the paper', async () => {
    const canvas = page.locator('.cn-canvas canvas');
    const box = await canvas.boundingBox();
    const before = await probe('state');
    // A drag from empty space pans by the pointer's movement.
    await page.mouse.move(box.x + box.width - 10, box.y + box.height - 10);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 50, box.y + box.height - 30, { steps: 4 });
    await page.mouse.up();
    const panned = await probe('state');
    assert.deepEqual([panned.transform.x - before.transform.x, panned.transform.y - before.transform.y, panned.transform.k], [-40, -20, before.transform.k]);
    assert.equal(panned.selected, null);
    // The wheel zooms (the page does not scroll) and the world point under the pointer stays put.
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.move(at.x, at.y);
    await page.mouse.wheel(0, -300);
    await page.waitForFunction((k) => window.__OSKEL_TEST_PROBES__.network.state().transform.k > k, panned.transform.k);
    const zoomed = (await probe('state')).transform;
    assert.ok(Math.abs(zoomed.k - Math.exp(0.6)) < 1e-6, `zoom ${zoomed.k}`);
    const world = (t) => [(at.x - box.x - t.x) / t.k, (at.y - box.y - t.y) / t.k];
    world(zoomed).forEach((v, i) => assert.ok(Math.abs(v - world(panned.transform)[i]) < 1e-6));
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);

    const click = async (id) => {
      const n = (await probe('screenPositions')).find((x) => x.id === id);
      await page.mouse.click(n.x, n.y);
    };
    await click('cited:10.1145/3397271.3401001');
    const card = page.getByRole('dialog', { name: 'Learning to Rank Scientific Papers' });
    // The pointer rests on the node it clicked: its neighbourhood stays lit after the release.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal((await probe('state')).hover, 'cited:10.1145/3397271.3401001');
    await card.getByText('Proceedings of the International Conference on Retrieval · Carol Lee, Dan Park, Eve Kim et al. · 2020 · cited by 2 of yours').waitFor();
    assert.equal(await card.getByRole('link', { name: /DOI/ }).getAttribute('href'), 'https://doi.org/10.1145/3397271.3401001');
    await card.getByRole('button', { name: '+ Save to library' }).click();
    await card.getByText('in library ✓').waitFor();
    await engineReference((r) => r.paper_id === 'cited-10.1145-3397271.3401001' && r.title === 'Learning to Rank Scientific Papers', 'the work saved from its card');
    // The saved colour reaches the drawing without a new layout.
    await page.mouse.move(5, 795);
    await settled();
    await page.waitForTimeout(100);
    const n = (await probe('screenPositions')).find((x) => x.id === 'cited:10.1145/3397271.3401001');
    const css = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent'));
    near(pixels(await screenshot(page, 'citation-network-saved'))(n.x, n.y), towardWhite(hex(css), 0.45), 'the saved work');

    // Clicking the selected node again clears the card.
    await click('cited:10.1145/3397271.3401001');
    await card.waitFor({ state: 'detached' });
    // A paper's card jumps to it in the Library table.
    await click(ids.P2);
    const paperCard = page.getByRole('dialog', { name: 'Shared Citation Study Two' });
    await paperCard.getByText('In your library').waitFor();
    await paperCard.getByRole('button', { name: 'Show in library' }).click();
    const row = table().getByRole('option').filter({ hasText: 'Shared Citation Study Two' });
    await row.waitFor();
    assert.equal(await row.getAttribute('aria-selected'), 'true');
    assert.equal(await page.getByRole('heading', { name: /Common citations/ }).count(), 0);
  });

  it('switches between list and network many times without running out of WebGL contexts', async () => {
    await openCommon();
    await works(page).first().waitFor();
    for (let i = 0; i < 20; i++) {
      await page.getByRole('button', { name: 'Network', exact: true }).click();
      await page.locator('.cn-canvas canvas').waitFor();
      await page.getByRole('button', { name: 'List', exact: true }).click();
      await works(page).first().waitFor();
    }
    await page.getByRole('button', { name: 'Network', exact: true }).click();
    await settled();
    assert.equal(await page.locator('canvas').count(), 1);
    const positions = await probe('screenPositions');
    const shot = pixels(await screenshot(page, 'citation-network-after-switching'));
    const accent = hex(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent')));
    near(shot(positions.find((n) => n.id === ids.P1).x, positions.find((n) => n.id === ids.P1).y), accent, 'a paper after 20 switches');
    // Where workers have no WebGL, that is said once, not at every switch.
    const notices = ENGINE === 'webkit' ? ['warning: [network] drawing on the page: no WebGL 2 context in a worker'] : [];
    assert.deepEqual(consoleLines.filter((l) => /WebGL|Content Security Policy|unsafe-eval/i.test(l)), notices);
    assert.deepEqual(errors, []);
  });

  it('draws on the page where no worker can draw, with the same picture and pointer', async () => {
    await page.evaluate(() => {
      window.__OSKEL_TEST_PROBES__.network.drawOnPage = true;
    });
    await page.getByRole('button', { name: 'List', exact: true }).click();
    await works(page).first().waitFor();
    const contextsBefore = await page.evaluate(() => window.__webglCanvases());
    await page.getByRole('button', { name: 'Network', exact: true }).click();
    // The probe is the last view's until the new one has started.
    await page.waitForFunction(() => window.__OSKEL_TEST_PROBES__.network.drawingInWorker?.() === false);
    await settled();
    // The view's own, and the one the drawing library keeps to read the shader precision once per
    // page (in WebKitGTK the page drew every view before this one, so it is there already); none
    // made and thrown away beforehand only to see whether WebGL is there.
    const made = (await page.evaluate(() => window.__webglCanvases())) - contextsBefore;
    assert.equal(made, ENGINE === 'webkit' ? 1 : 2, 'WebGL contexts made on the page to open the network');
    assert.equal(await page.evaluate(handedOver), 'a context on the page');
    const positions = await probe('screenPositions');
    const accent = hex(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent')));
    const p1 = positions.find((n) => n.id === ids.P1);
    // WebKitGTK may show the page's canvas a moment after its last frame.
    let shot = pixels(await screenshot(page, 'citation-network-on-page'));
    for (let tries = 0; tries < 20 && !close(shot(p1.x, p1.y), accent); tries++) {
      await page.waitForTimeout(100);
      shot = pixels(await screenshot(page, 'citation-network-on-page'));
    }
    near(shot(p1.x, p1.y), accent, 'a paper drawn on the page');
    const work = positions.find((n) => n.id === 'cited:10.1145/3397271.3401001');
    await page.mouse.click(work.x, work.y);
    await page.getByRole('dialog', { name: 'Learning to Rank Scientific Papers' }).waitFor();
    assert.deepEqual(errors, []);
  });

  it('starts the drawing on the page a step a frame: the context, its full size, the hidden canvas joining the page, each program, each font page; no mipmaps', async () => {
    await page.getByRole('button', { name: 'List', exact: true }).click();
    await works(page).first().waitFor();
    await page.evaluate(() => {
      window.__OSKEL_TEST_PROBES__.network.drawOnPage = true;
      window.__drawingSteps = [];
      // Frames go on while the drawing starts, so that every step is seen after the frame it follows.
      const loop = () => window.__drawingSteps && requestAnimationFrame(loop);
      loop();
    });
    await page.getByRole('button', { name: 'Network', exact: true }).click();
    await page.waitForFunction(() => window.__OSKEL_TEST_PROBES__.network.drawingInWorker?.() === false);
    await settled();
    const steps = await page.evaluate(() => window.__drawingSteps.splice(0));
    await page.evaluate(() => delete window.__drawingSteps);
    const listed = steps.map((s) => `${s.frame.toFixed(1)} ${s.what}`).join('\n');
    const view = await page.evaluate(() => document.querySelector('.cn-canvas canvas').width);
    // The context is made on one pixel and its drawing buffer grown to the view's size in a later frame.
    const made = steps.findIndex((s) => s.what === 'webgl2 context 1x1');
    const grown = steps.findIndex((s) => s.what === `view canvas ${view} wide`);
    assert.ok(made >= 0 && grown > made, `the view's context made small, then grown:\n${listed}`);
    assert.ok(steps[grown].frame > steps[made].frame, `grown in a frame after the context's:\n${listed}`);
    // Every font page is uploaded in a frame of its own. Labels are drawn from glyphs twice their
    // size on screen: no mipmaps, whose first making alone holds the page for over 100 ms.
    const font = steps.filter((s) => s.what === 'font page upload');
    assert.ok(font.length >= 1, `the label font's pages uploaded:\n${listed}`);
    assert.equal(new Set(font.map((s) => s.frame)).size, font.length, `one font page a frame:\n${listed}`);
    assert.deepEqual(steps.filter((s) => s.what === 'mipmaps'), [], `no mipmaps made:\n${listed}`);
    // Each program is first drawn with in a frame of its own.
    const programs = steps.filter((s) => s.what === 'first draw with a program');
    assert.ok(programs.length >= 3, `discs, particles and links each drawn:\n${listed}`);
    assert.equal(new Set(programs.map((s) => s.frame)).size, programs.length, `one new program a frame:\n${listed}`);
    // The canvas's first showing holds the page too: it joins the page hidden, once grown, in a
    // frame before the first program's, and is shown once every piece was drawn.
    const joined = steps.filter((s) => s.what.startsWith('canvas joins the page'));
    assert.deepEqual(joined.map((s) => s.what), ['canvas joins the page, opacity 0'], `the canvas joins the page once, hidden:\n${listed}`);
    assert.ok(joined[0].frame > steps[grown].frame && joined[0].frame < programs[0].frame, `joined in a frame of its own, after the growth and before the first program:\n${listed}`);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.cn-canvas canvas')).opacity), '1');
    // Nothing was lost on the way: settled means every disc and wanted label was made and drawn.
    assert.equal(await probe('settled'), true);
    await page.evaluate(() => {
      window.__OSKEL_TEST_PROBES__.network.drawOnPage = false;
    });
    assert.deepEqual(errors, []);
  });

  it('draws on the page when the drawing worker never answers its start, and ignores its late answers', async () => {
    await listAskingWorkerAgain();
    await page.evaluate(() => {
      window.__OSKEL_TEST_PROBES__.network.drawStartLimitMs = 1500;
      // The drawing worker loads but never hears its start, so it never answers it.
      const RealWorker = window.Worker;
      window.__realWorker = RealWorker;
      window.Worker = class extends RealWorker {
        constructor(url, options) {
          super(url, options);
          if (options?.name === 'network-drawing') {
            window.__silentDrawing = this;
            this.postMessage = () => {};
          }
        }
      };
    });
    consoleLines.length = 0;
    await page.getByRole('button', { name: 'Network', exact: true }).click();
    // The probe is the last view's until the new one has started.
    await page.waitForFunction(() => window.__OSKEL_TEST_PROBES__.network.drawingInWorker?.() === false, null, { timeout: 30_000 });
    await settled();
    assert.equal(await page.evaluate(() => window.__silentDrawing instanceof window.__realWorker), true, 'the drawing worker was made');
    assert.ok(
      consoleLines.some((l) => l.includes('the drawing worker did not answer its start within 1.5 s')),
      `the page says why it draws itself: ${consoleLines.join('\n')}`,
    );
    assert.equal(await page.getByText('Laying out the network…').count(), 0);
    // Answers from the abandoned worker change nothing.
    await page.evaluate(() => {
      for (const data of [{ type: 'started' }, { type: 'failed', message: 'a late failure' }, { type: 'frame', seq: 99, drawnFrames: 1, complete: false }])
        window.__silentDrawing.dispatchEvent(new MessageEvent('message', { data }));
    });
    await settled();
    assert.equal(await page.locator('.cn-notice').count(), 0);
    assert.equal(await probe('drawingInWorker'), false);
    const positions = await probe('screenPositions');
    const p1 = positions.find((n) => n.id === ids.P1);
    const accent = hex(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent')));
    let shot = pixels(await screenshot(page, 'citation-network-silent-worker'));
    for (let tries = 0; tries < 20 && !close(shot(p1.x, p1.y), accent); tries++) {
      await page.waitForTimeout(100);
      shot = pixels(await screenshot(page, 'citation-network-silent-worker'));
    }
    near(shot(p1.x, p1.y), accent, 'a paper drawn on the page after the worker stayed silent');
    await page.evaluate(() => {
      window.Worker = window.__realWorker;
      delete window.__OSKEL_TEST_PROBES__.network.drawStartLimitMs;
      delete window.__OSKEL_TEST_PROBES__.network.askWorkerAgain;
    });
    assert.deepEqual(errors, []);
  });

  it('starts no worker to start the GPU once the drawing worker said workers have no WebGL', async () => {
    await listAskingWorkerAgain();
    await page.evaluate(() => {
      // Every worker the page starts, by name; the drawing worker answers as where workers have no WebGL.
      const RealWorker = window.Worker;
      window.__realWorker = RealWorker;
      window.__workersStarted = [];
      window.Worker = class extends RealWorker {
        constructor(url, options) {
          super(url, options);
          window.__workersStarted.push(options?.name);
          if (options?.name === 'network-drawing')
            this.postMessage = (request) => {
              if (request.type === 'start') setTimeout(() => this.dispatchEvent(new MessageEvent('message', { data: { type: 'unavailable', reason: 'no WebGL 2 context in a worker' } })));
            };
        }
      };
    });
    await page.getByRole('button', { name: 'Network', exact: true }).click();
    await page.waitForFunction(() => window.__OSKEL_TEST_PROBES__.network.drawingInWorker?.() === false, null, { timeout: 30_000 });
    await settled();
    const started = await page.evaluate(() => window.__workersStarted);
    assert.ok(started.includes('network-drawing'), `the drawing worker was asked: ${started}`);
    assert.ok(!started.includes('network-gpu-start'), `no worker to start the GPU after that answer: ${started}`);
    await page.evaluate(() => {
      window.Worker = window.__realWorker;
      delete window.__OSKEL_TEST_PROBES__.network.askWorkerAgain;
    });
    assert.deepEqual(errors, []);
  });
});

describe('the citation network when loading it ahead failed', () => {
  let server;
  let browser;
  let harness;
  let page;
  let errors;
  const consoleLines = [];

  before(async () => {
    const manifest = corpus();
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser({ webgl: true });
    harness = await startHarness();
    // The worker asked at idle whether workers can draw cannot start: the load ahead fails.
    ({ page, errors } = await openPage(browser, harness, server.url, {
      beforeLoad: (p) =>
        p.addInitScript(() => {
          window.__OSKEL_TEST_PROBES__ = { network: {} };
          const RealWorker = window.Worker;
          window.Worker = class extends RealWorker {
            constructor(url, options) {
              if (options?.name === 'network-webgl-probe') throw new DOMException('refused for this test', 'SecurityError');
              super(url, options);
            }
          };
        }),
    }));
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    await ready(page);
    for (const p of manifest.papers) {
      await harness.pickPdfs([p.pdf]);
      const stored = await harness.invoke('library_store_pdf', { paperId: `paper_${p.id}`, sourcePath: p.pdf });
      await engineRequest(harness, 'POST', '/v1/references/import-pdf', { file_path: stored.path, paper_id: `paper_${p.id}` });
    }
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('logs the failure and still opens and draws the network', async () => {
    await page.waitForFunction(() => window.__OSKEL_TEST_PROBES__.network.loadedAhead === 'failed', null, { timeout: 30_000 });
    assert.ok(
      consoleLines.some((l) => l.startsWith('warning: [network] the citation network could not be loaded ahead; its first opening will load it')),
      `the failure logged: ${consoleLines}`,
    );
    await page.keyboard.press('Control+2');
    await page.locator('.lib-side-item', { hasText: 'Common citations' }).click();
    await page.locator('.cc-row').first().waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: 'Network', exact: true }).click();
    await page.waitForFunction(() => window.__OSKEL_TEST_PROBES__.network.settled?.(), null, { timeout: 60_000 });
    assert.equal(await page.evaluate(() => window.__OSKEL_TEST_PROBES__.network.drawingInWorker()), ENGINE !== 'webkit');
    const positions = await page.evaluate(() => window.__OSKEL_TEST_PROBES__.network.screenPositions());
    assert.ok(positions.length > 0, 'nodes laid out');
    const accent = hex(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent')));
    const paper = positions.find((n) => n.kind === 'paper');
    assert.ok(paper, `a paper among the nodes: ${JSON.stringify(positions)}`);
    // WebKitGTK may show the page's canvas a moment after its last frame.
    let shot = pixels(await screenshot(page, 'citation-network-not-loaded-ahead'));
    for (let i = 0; i < 10 && !close(shot(paper.x, paper.y), accent); i++) {
      await new Promise((r) => setTimeout(r, 200));
      shot = pixels(await screenshot(page, 'citation-network-not-loaded-ahead'));
    }
    near(shot(paper.x, paper.y), accent, 'a paper drawn');
    assert.deepEqual(errors, []);
  });
});

describe('a failed save', () => {
  let server;
  let browser;
  let harness;
  let page;

  before(async () => {
    const manifest = corpus();
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
    harness = await startHarness({ env: { OSKEL_STANDIN_ROUTE_ERROR: 'POST /v1/references=500:disk full' } });
    ({ page } = await openPage(browser, harness, server.url));
    await ready(page);
    for (const p of manifest.papers.filter((x) => x.id === 'P3' || x.id === 'P4')) {
      // As the page imports: the pick is copied into the PDF store, and the engine reads the copy.
      await harness.pickPdfs([p.pdf]);
      const stored = await harness.invoke('library_store_pdf', { paperId: `paper_${p.id}`, sourcePath: p.pdf });
      await engineRequest(harness, 'POST', '/v1/references/import-pdf', { file_path: stored.path, paper_id: `paper_${p.id}` });
    }
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    await server?.close();
  });

  it('takes the saved mark back and says why', async () => {
    await page.keyboard.press('Control+2');
    await page.locator('.lib-side-item', { hasText: 'Common citations' }).click();
    const row = rowOf(page, 'Networks of Scholarly Influence');
    await row.getByRole('button', { name: '+ Save' }).click();
    await page.getByText('Couldn\'t save “Networks of Scholarly Influence” to library — disk full').waitFor();
    await row.getByRole('button', { name: '+ Save' }).waitFor();
    assert.equal(await row.getByText('in library ✓').count(), 0);
  });
});
