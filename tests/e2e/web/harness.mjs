// Shared helpers for the browser tests: the headless command harness, a static server for the
// built page, headless Chromium, and the page's test host that forwards to the harness.
import { spawn, spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, mkdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { handleAdapterRequest, INIT_TAG, injectsInitScripts, isWebKit, launchWebKit } from './webkit.mjs';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const HARNESS = process.env.OSKEL_HARNESS ?? join(process.env.OSKEL_BUILD_DIR ?? join(ROOT, 'build'), 'oskel-harness');
export const PAGE_DIR = join(ROOT, 'out/renderer');
export const GALLERY_DIR = join(ROOT, 'out/kit-gallery');
/** The engine the suites run in: OSKEL_E2E_ENGINE=webkit (WebKitGTK, as the application's window) or chromium. */
export const ENGINE = isWebKit() ? 'webkit' : 'chromium';
// WebKitGTK's screenshots are kept beside Chromium's.
export const SCREENSHOT_DIR = join(process.env.OSKEL_SCREENSHOT_DIR ?? join(ROOT, 'out/e2e-screenshots'), ENGINE === 'webkit' ? 'webkit' : '');

const require = createRequire(join(ROOT, 'renderer/package.json'));
const { chromium } = require('playwright-core');

export const harnessMissing = () => (existsSync(HARNESS) ? false : `no harness at ${HARNESS}; build it first`);

/** The headless command harness: real native commands with a fake host, and the stand-in engine. */
export async function startHarness({ env = {} } = {}) {
  const base = mkdtempSync(join(tmpdir(), 'oskel-e2e-'));
  const dirs = { HOME: 'home', XDG_DATA_HOME: 'data', XDG_STATE_HOME: 'state', XDG_RUNTIME_DIR: 'run' };
  const childEnv = { ...process.env, ...env };
  for (const [key, name] of Object.entries(dirs)) {
    childEnv[key] = join(base, name);
    mkdirSync(childEnv[key], { mode: 0o700 });
  }
  const child = spawn(HARNESS, [], { cwd: ROOT, env: childEnv, stdio: ['pipe', 'pipe', 'pipe'] });
  const stderr = [];
  child.stderr.on('data', (chunk) => stderr.push(chunk));
  const pending = new Map();
  const listeners = new Set();
  let nextId = 1;
  let ready;
  const readyPromise = new Promise((resolveReady, rejectReady) => {
    ready = resolveReady;
    child.once('exit', (code) => rejectReady(new Error(`harness exited (${code}) before it was ready:\n${Buffer.concat(stderr)}`)));
    child.once('error', (error) => rejectReady(new Error(`${harnessMissing() || 'the harness did not start'}: ${error.message}`)));
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (message.ready) return ready();
    if ('event' in message) return listeners.forEach((fn) => fn(message.event, message.payload));
    const waiter = pending.get(message.id);
    if (!waiter) return;
    pending.delete(message.id);
    waiter(message);
  });
  const sendLine = (line) =>
    new Promise((resolveReply) => {
      const id = nextId++;
      pending.set(id, resolveReply);
      child.stdin.write(`${line(id)}\n`);
    });
  const send = (request) => sendLine((id) => JSON.stringify({ id, ...request }));
  await readyPromise;
  return {
    base,
    dataDir: childEnv.XDG_DATA_HOME,
    /** Raw reply object: {ok, kind, value | base64 | error}. */
    call: (name, args = {}) => send({ name, args }),
    /** As `call`, with the arguments' JSON text given as is (for texts JSON.stringify cannot make). */
    callWithArgsText: (name, argsText) => sendLine((id) => `{"id":${id},"name":${JSON.stringify(name)},"args":${argsText}}`),
    async invoke(name, args = {}) {
      const reply = await send({ name, args });
      if (!reply.ok) throw reply.error;
      return reply.kind === 'bytes' ? Buffer.from(reply.base64, 'base64') : reply.value;
    },
    answerNextDialog: (answer) => send({ control: 'dialog', answer }),
    /** The user picks `paths` in the import dialog: only such files (or dropped ones) may be stored. */
    async pickPdfs(paths) {
      await send({ control: 'dialog', answer: paths });
      const reply = await send({ name: 'library_pick_pdfs', args: {} });
      if (!reply.ok) throw reply.error;
      return reply.value;
    },
    /** A file drop on the window: recorded natively, then delivered to the page's drop bridge. */
    drop: (paths, position) => send({ control: 'drop', paths, position }),
    /** The stand-in engine's request log, one parsed entry per request, in order. */
    engineRequests: () => {
      const path = join(childEnv.XDG_DATA_HOME, 'com.oskel.desktop', 'engine', 'requests.jsonl');
      if (!existsSync(path)) return [];
      // The last line may still be being written: only whole lines count.
      const text = readFileSync(path, 'utf8');
      return text.slice(0, text.lastIndexOf('\n') + 1).split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    emit: (event, payload) => send({ control: 'emit', event, payload }),
    onEvent(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    /** Every process below the harness (the engine it launched, among others). */
    descendants() {
      const found = [];
      const walk = (pid) => {
        for (const task of safeList(`/proc/${pid}/task`)) {
          for (const kid of safeRead(`/proc/${pid}/task/${task}/children`).split(/\s+/).filter(Boolean)) {
            found.push(Number(kid));
            walk(kid);
          }
        }
      };
      walk(child.pid);
      return found.map((pid) => ({ pid, cmdline: safeRead(`/proc/${pid}/cmdline`).replaceAll('\0', ' ') }));
    },
    stderr: () => Buffer.concat(stderr).toString(),
    /** Ends the harness's input and waits for it to exit; its exit code (null when it had to be killed). */
    async stop() {
      child.stdin.end();
      const exited = new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      rmSync(base, { recursive: true, force: true });
      return child.exitCode;
    },
  };
}

/** A request to the harness's engine with its token; the parsed reply (null for 204). */
export async function engineRequest(harness, method, path, body) {
  // The harness answers null until its engine is ready; a fresh harness may still be starting it.
  let connection = await harness.invoke('engine_connection');
  for (const started = Date.now(); !connection; connection = await harness.invoke('engine_connection')) {
    if (Date.now() - started > 60_000) throw new Error('the harness engine did not become ready within 60 s');
    await new Promise((r) => setTimeout(r, 50));
  }
  const { baseUrl, token } = connection;
  const reply = await fetch(`${baseUrl}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  // The body is read once: as text for the failure message, parsed for the caller.
  const text = await reply.text();
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${text}`);
  return reply.status === 204 ? null : JSON.parse(text);
}

function safeList(path) {
  try {
    return readdirSync(path);
  } catch {
    return [];
  }
}

function safeRead(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}

/** The content-security policy the application serves its page with, read from its configuration. */
export function appPolicy() {
  const source = readFileSync(join(ROOT, 'config/app_config.cpp'), 'utf8');
  const m = /content_security_policy\s*=((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/.exec(source);
  if (!m) throw new Error('no content_security_policy in config/app_config.cpp');
  return [...m[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((part) => part[1]).join('');
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json' };

/** Serves a built page folder on a loopback port, under the application's policy (so a page that
 * breaks it fails here as it would in the application). */
export async function serveStatic(dir) {
  const policy = appPolicy();
  const server = createServer((req, res) => {
    if (handleAdapterRequest(req, res)) return;
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(dir, path);
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, 'index.html');
    if (!existsSync(file)) file = join(dir, readdirSync(dir).find((f) => f.endsWith('.html')) ?? 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store', 'Content-Security-Policy': policy });
    // In WebKitGTK a same-origin script at the top of the page stands for Playwright's init scripts.
    if (extname(file) === '.html' && injectsInitScripts()) return res.end(readFileSync(file, 'utf8').replace(/<head[^>]*>/i, (head) => `${head}${INIT_TAG}`));
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

/** Debian's Chromium, headless (or WebKitGTK, see ENGINE), with a fresh profile; `deviceScaleFactor` for a high-density
 * screen; `webgl` gives it software WebGL. */
export async function launchBrowser({ deviceScaleFactor, webgl = false } = {}) {
  // WebKitGTK renders WebGL with Mesa's software rasteriser under its private Xvfb.
  if (ENGINE === 'webkit') return launchWebKit({ deviceScaleFactor });
  const profile = mkdtempSync(join(tmpdir(), 'oskel-chromium-'));
  // WebGL, where a suite needs it, comes from the software rasteriser instead of a GPU.
  const gpu = webgl ? ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] : ['--disable-gpu'];
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    ...(deviceScaleFactor ? { deviceScaleFactor } : {}),
    args: ['--headless', '--no-sandbox', ...gpu, '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-quic'],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs in the page before the front end: the test host whose commands go to the harness and
// whose events come from it. Events are filtered by `dropEvents`; commands named in `dropCommands`
// fail the way the native layer answers a command it does not have.
function testHostScript({ dropEvents, dropCommands, platform }) {
  const listeners = new Map();
  const toBuffer = (base64) => {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  };
  window.__oskelTest = { invoked: [], events: [], statuses: [] };
  window.__oskelDeliver = (event, payload) => {
    if (dropEvents.includes(event)) return;
    window.__oskelTest.events.push({ event, payload });
    for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
  };
  window.addEventListener('engine:recovered', () => window.__oskelTest.events.push({ event: 'engine:recovered' }));
  window.__OSKEL_TEST_HOST__ = {
    platform,
    async invoke(name, args) {
      window.__oskelTest.invoked.push(name);
      if (dropCommands.includes(name)) throw `Command ${name} not found`;
      const reply = await window.__oskelHarness(name, args ?? {});
      if (!reply.ok) throw reply.error;
      return reply.kind === 'bytes' ? toBuffer(reply.base64) : reply.value;
    },
    listen(event, cb) {
      const set = listeners.get(event) ?? new Set();
      set.add(cb);
      listeners.set(event, set);
      return () => set.delete(cb);
    },
  };
  // Records every engine status the page shows, in order.
  new MutationObserver(() => {
    const status = document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status');
    const seen = window.__oskelTest.statuses;
    if (status && seen[seen.length - 1] !== status) seen.push(status);
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-engine-status'] });
}

/** Opens the built page with a test host forwarding every command and event to `harness`. */
export async function openPage(browser, harness, url, { dropEvents = [], dropCommands = [], platform = 'linux', beforeLoad } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.exposeBinding('__oskelHarness', (_source, name, args) => harness.call(name, args));
  await page.addInitScript(testHostScript, { dropEvents, dropCommands, platform });
  const stopEvents = harness.onEvent((event, payload) => {
    page.evaluate(([e, p]) => window.__oskelDeliver?.(e, p), [event, payload]).catch(() => {});
  });
  page.once('close', stopEvents);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(url);
  return { page, errors };
}

/** Drags a side panel's handle by `dx` pixels; resolves to the panel's rounded width afterwards. */
export async function dragPanel(page, panel, dx) {
  // Pressed where the handle stays: a layout still settling would move it from under the press.
  const handle = panel.locator('.kit-panel-handle').first();
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  let box = await handle.boundingBox();
  for (let i = 0; i < 20; i++) {
    await frames();
    const again = await handle.boundingBox();
    if (again.x === box.x && again.y === box.y) break;
    box = again;
  }
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y, { steps: 2 });
  await page.mouse.move(x + dx, y, { steps: 2 });
  await page.mouse.up();
  // The width is set on the release and laid out on the next frame.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  return Math.round((await panel.boundingBox()).width);
}

/** The text the page put on the clipboard. */
export function clipboardText(page) {
  return ENGINE === 'webkit' ? page.context().clipboardText() : page.evaluate(() => navigator.clipboard.readText());
}

/**
 * The characters of `texts` that the element's font (with the fallbacks the system offers) cannot
 * draw: each is drawn on a canvas and compared with a code point nothing can draw and with nothing.
 * `texts` may hold CSS `content` values taken from the element's pseudo-elements: "::before".
 */
export function undrawnCharacters(locator, texts) {
  return locator.evaluate((el, list) => {
    const style = getComputedStyle(el);
    const font = `${style.fontSize} ${style.fontFamily}`;
    const drawn = (text) => {
      const canvas = document.createElement('canvas');
      canvas.width = 80;
      canvas.height = 40;
      const g = canvas.getContext('2d');
      g.font = font;
      g.fillText(text, 10, 30);
      return canvas.toDataURL();
    };
    const unknown = [drawn('\u{10FFFD}'), drawn('')];
    // A pseudo-element without quoted content counts as a character nothing draws.
    const content = (pseudo) => /^".+"$/.exec(getComputedStyle(el, pseudo).content)?.[0].slice(1, -1) ?? '\u{10FFFD}';
    const chars = list.flatMap((text) => [...(text.startsWith('::') ? content(text) : text)]);
    return chars.filter((c) => unknown.includes(drawn(c)));
  }, texts);
}

export async function screenshot(page, name) {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const path = join(SCREENSHOT_DIR, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

/** The mean brightness (0 black to 1 white) of a box of a screenshot, read with ImageMagick. */
export function brightness(png, { x, y, width, height }) {
  const crop = `${Math.round(width)}x${Math.round(height)}+${Math.round(x)}+${Math.round(y)}`;
  const run = spawnSync('convert', [png, '-crop', crop, '+repage', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`convert failed on ${png} (${crop}): ${run.stderr}`);
  return Number(run.stdout);
}
