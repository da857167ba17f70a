// Runs the browser suites in WebKitGTK: the subset of Playwright's page and locator API the suites
// use, over WebKit's WebDriver (WebKitWebDriver driving WebKitGTK's MiniBrowser on a private Xvfb).
// Selectors resolve with Playwright's own injected script, so role, text and label queries match as
// they do in Chromium; input goes through WebDriver actions at points computed like Playwright's.
import { spawn, spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

const DRIVER = '/usr/bin/WebKitWebDriver';
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const DEFAULT_TIMEOUT = 30_000;

// ---- Suites' tests that cannot run in WebKitGTK ------------------------------------------------

/** Whether the suites run in WebKitGTK (OSKEL_E2E_ENGINE=webkit) rather than Chromium. */
export const isWebKit = () => process.env.OSKEL_E2E_ENGINE === 'webkit';

/** `it`'s options for a test that cannot run in WebKitGTK: skipped there with its reason, run elsewhere. */
export const unlessWebKit = (reason) => (isWebKit() ? { skip: `not in WebKitGTK: ${reason}` } : {});

// ---- Page registry shared with the static server ----------------------------------------------
// The static server (harness.mjs) serves each page's init scripts and relays its bindings and
// events, found by the page's cookie; the page's content-security policy stays as it is.
const pages = new Map();
export const PAGE_COOKIE = 'oskel_e2e_page';

function pageOfRequest(req) {
  const m = new RegExp(`${PAGE_COOKIE}=([\\w-]+)`).exec(req.headers.cookie ?? '');
  return m ? pages.get(m[1]) : undefined;
}

/** The static server's hook: answers the adapter's own paths; false for any other request. */
export function handleAdapterRequest(req, res) {
  const path = new URL(req.url, 'http://x').pathname;
  if (!path.startsWith('/__oskel_e2e/')) return false;
  const page = pageOfRequest(req);
  const reply = (status, type, body) => {
    res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
    res.end(body);
  };
  if (path === '/__oskel_e2e/blank') return reply(200, 'text/html', '<!doctype html><title>blank</title>'), true;
  if (path === '/__oskel_e2e/init.js') return reply(200, 'text/javascript', page ? page._initSource() : ''), true;
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', async () => {
    if (!page) return reply(404, 'application/json', '{}');
    const message = JSON.parse(body || '{}');
    if (path === '/__oskel_e2e/binding') {
      try {
        const value = await page._bindings.get(message.name)({ page }, ...message.args);
        reply(200, 'application/json', JSON.stringify({ ok: true, value: value === undefined ? null : value }));
      } catch (error) {
        reply(200, 'application/json', JSON.stringify({ ok: false, error: String(error?.message ?? error) }));
      }
      return;
    }
    if (path === '/__oskel_e2e/event') page._pageEvent(message);
    reply(204, 'text/plain', '');
  });
  return true;
}

/** Whether an HTML document served to a WebKit page gets the init-script tag. */
export const injectsInitScripts = () => isWebKit();
export const INIT_TAG = '<script src="/__oskel_e2e/init.js"></script>';

// Runs first in every document: relays page errors, console messages and policy violations.
// Each message is posted at once and also kept until its post is answered; every script the
// adapter runs takes the kept ones along (see _inPageWith), so a message raised before a command
// returns reaches the listeners before that command's result does, as in Playwright. The
// document's id and the message's number let the adapter deliver each message once.
function pageEventsScript() {
  const doc = `${Date.now()}-${Math.random()}`;
  let seq = 0;
  const kept = new Map();
  window.__oskelE2eTakeEvents = () => {
    const out = [...kept.values()];
    kept.clear();
    return out;
  };
  const post = (kind, data) => {
    const message = { kind, ...data, doc, seq: ++seq };
    kept.set(message.seq, message);
    try {
      fetch('/__oskel_e2e/event', { method: 'POST', body: JSON.stringify(message), keepalive: true }).then(
        () => kept.delete(message.seq),
        () => {},
      );
    } catch {
      /* the page is going away */
    }
  };
  // As Playwright's pageerror: thrown errors only, not the ResizeObserver loop notice (no error object).
  addEventListener('error', (e) => e.error != null && post('pageerror', { message: e.error?.message ?? e.message, name: e.error?.name, stack: e.error?.stack }));
  addEventListener('unhandledrejection', (e) => post('pageerror', { message: e.reason?.message ?? String(e.reason), name: e.reason?.name, stack: e.reason?.stack }));
  // Caught on the way down, before any listener of the page's own can act on it.
  addEventListener('securitypolicyviolation', (e) => post('console', { type: 'error', text: `Refused by Content Security Policy: ${e.violatedDirective} ${e.blockedURI}` }), true);
  for (const [method, type] of [['log', 'log'], ['info', 'info'], ['warn', 'warning'], ['error', 'error'], ['debug', 'debug']]) {
    const original = console[method].bind(console);
    console[method] = (...args) => {
      post('console', { type, text: args.map((a) => (a instanceof Error ? a.stack ?? String(a) : typeof a === 'object' ? safeJson(a) : String(a))).join(' ') });
      original(...args);
    };
  }
  function safeJson(a) {
    try {
      return JSON.stringify(a);
    } catch {
      return String(a);
    }
  }
  addEventListener('load', () => post('load', {}));
}

function bindingScript(name) {
  window[name] = async (...args) => {
    const reply = await fetch('/__oskel_e2e/binding', { method: 'POST', body: JSON.stringify({ name, args }) });
    const result = await reply.json();
    if (!result.ok) throw new Error(result.error);
    return result.value;
  };
}

// ---- Scripts taken from playwright-core's bundle ----------------------------------------------
let coreBundle;
/** The string literal assigned to `name` on its own line of playwright-core's bundle, from `after` on. */
function bundledSource(name, what, after = '') {
  if (coreBundle === undefined) {
    const require = createRequire(join(dirname(new URL(import.meta.url).pathname), '../../../renderer/package.json'));
    coreBundle = readFileSync(require.resolve('playwright-core/lib/coreBundle'), 'utf8');
  }
  const at = after ? coreBundle.indexOf(after) : 0;
  const start = at < 0 ? -1 : coreBundle.indexOf(`    ${name} = '`, at);
  const m = new RegExp(`^\\s*${name} = ('(?:[^'\\\\]|\\\\.)*');`, 's').exec(coreBundle.slice(start, coreBundle.indexOf('\n', start) + 1));
  if (start < 0 || !m) throw new Error(`playwright-core's ${what} was not found in its bundle`);
  return new Function(`return ${m[1]}`)();
}

// ---- Playwright's injected script --------------------------------------------------------------
let injectedSource;
function injectedInstaller() {
  if (!injectedSource) {
    const source = bundledSource('source5', 'injected script');
    const options = { isUnderTest: false, sdkLanguage: 'javascript', frameSeq: 0, testIdAttributeName: 'data-testid', stableRafCount: 1, browserName: 'webkit', shouldPrependErrorPrefix: false, isUtilityWorld: false, customEngines: [] };
    injectedSource = `if (!window.__oskelPw) { const module = {}; ${source}\n; window.__oskelPw = new (module.exports.InjectedScript())(window, ${JSON.stringify(options)}); } return true;`;
  }
  return injectedSource;
}

// ---- Selectors, as Playwright's client builds them ---------------------------------------------
const escapeText = (text, exact) => {
  if (text instanceof RegExp) return `/${text.source.replaceAll('/', '\\/')}/${text.flags}`;
  return `${JSON.stringify(text)}${exact ? 's' : 'i'}`;
};
const escapeAttr = (value, exact) => {
  if (value instanceof RegExp) return `/${value.source.replaceAll('/', '\\/')}/${value.flags}`;
  return `"${value.replaceAll('\\', '\\\\').replaceAll('"', '\\"')}"${exact ? 's' : 'i'}`;
};
function roleSelector(role, options = {}) {
  const props = [];
  for (const key of ['checked', 'disabled', 'selected', 'expanded', 'pressed', 'level', 'includeHidden']) {
    if (options[key] !== undefined) props.push([key === 'includeHidden' ? 'include-hidden' : key, String(options[key])]);
  }
  if (options.name !== undefined) props.push(['name', escapeAttr(options.name, options.exact)]);
  return `internal:role=${role}${props.map(([k, v]) => `[${k}=${v}]`).join('')}`;
}

class Locator {
  constructor(page, selector) {
    this._page = page;
    this._selector = selector;
  }
  _sub(selector) {
    return new Locator(this._page, `${this._selector} >> ${selector}`);
  }
  locator(selector, options = {}) {
    const inner = typeof selector === 'string' ? new Locator(this._page, selector) : selector;
    const base = this._selector ? this._sub(inner._selector) : inner;
    return Object.keys(options).length ? base.filter(options) : base;
  }
  getByRole(role, options) {
    return this.locator(roleSelector(role, options));
  }
  getByText(text, { exact } = {}) {
    return this.locator(`internal:text=${escapeText(text, exact)}`);
  }
  getByLabel(text, { exact } = {}) {
    return this.locator(`internal:label=${escapeText(text, exact)}`);
  }
  getByTestId(id) {
    return this.locator(`internal:testid=[data-testid=${escapeAttr(id, true)}]`);
  }
  getByTitle(text, { exact } = {}) {
    return this.locator(`internal:attr=[title=${escapeAttr(text, exact)}]`);
  }
  getByPlaceholder(text, { exact } = {}) {
    return this.locator(`internal:attr=[placeholder=${escapeAttr(text, exact)}]`);
  }
  filter({ hasText, hasNotText, has, hasNot, visible } = {}) {
    let s = this._selector;
    if (hasText !== undefined) s += ` >> internal:has-text=${escapeText(hasText, false)}`;
    if (hasNotText !== undefined) s += ` >> internal:has-not-text=${escapeText(hasNotText, false)}`;
    if (has) s += ` >> internal:has=${JSON.stringify(has._selector)}`;
    if (hasNot) s += ` >> internal:has-not=${JSON.stringify(hasNot._selector)}`;
    if (visible !== undefined) s += ` >> visible=${visible ? 'true' : 'false'}`;
    return new Locator(this._page, s);
  }
  or(other) {
    return new Locator(this._page, `${this._selector} >> internal:or=${JSON.stringify(other._selector)}`);
  }
  and(other) {
    return new Locator(this._page, `${this._selector} >> internal:and=${JSON.stringify(other._selector)}`);
  }
  first() {
    return this._sub('nth=0');
  }
  last() {
    return this._sub('nth=-1');
  }
  nth(i) {
    return this._sub(`nth=${i}`);
  }
  page() {
    return this._page;
  }
  toString() {
    return `locator(${this._selector})`;
  }

  // Queries that do not wait.
  async count() {
    return this._page._inPage((I, sel) => I.querySelectorAll(I.parseSelector(sel), document).length, this._selector);
  }
  async all() {
    const n = await this.count();
    return Array.from({ length: n }, (_, i) => this.nth(i));
  }
  async isVisible() {
    return this._page._inPage((I, sel) => {
      const el = I.querySelector(I.parseSelector(sel), document, false);
      return !!el && I.elementState(el, 'visible', true).matches;
    }, this._selector);
  }
  async isHidden() {
    return !(await this.isVisible());
  }
  async evaluateAll(fn, arg) {
    return this._page._inPageWith(String(fn), (I, user, sel, a) => user(I.querySelectorAll(I.parseSelector(sel), document), a), this._selector, arg);
  }
  async allTextContents() {
    return this.evaluateAll((els) => els.map((e) => e.textContent ?? ''));
  }
  // WebKitGTK 2.50 keeps the line breaks a trailing block adds to innerText, which the standard's
  // algorithm (and Chromium) drop; the suites compare text, not that engine quirk.
  async allInnerTexts() {
    return this.evaluateAll((els) => els.map((e) => e.innerText.replace(/\n+$/, '')));
  }

  // One element, waited for (attached), strict.
  async _withElement(fn, args = [], { timeout, states = [] } = {}) {
    return this._page._retry(timeout, `${this} ${states.join(', ') || 'attached'}`, () =>
      this._page._inPageWith(
        String(fn),
        async (I, user, sel, st, rest) => {
          const els = I.querySelectorAll(I.parseSelector(sel), document);
          if (els.length === 0) return { retry: 'no element matches' };
          if (els.length > 1) throw new Error(`strict mode violation: ${sel} resolved to ${els.length} elements`);
          if (st.length) {
            const missing = await I.checkElementStates(els[0], st, true);
            if (missing) return { retry: `element is not ${missing.missingState ?? missing}` };
          }
          return { done: await user(els[0], ...rest, I) };
        },
        this._selector,
        states,
        args,
      ),
    );
  }
  evaluate(fn, arg, options) {
    return this._withElement(fn, [arg], options);
  }
  innerText(options) {
    return this._withElement((el) => el.innerText.replace(/\n+$/, ''), [], options);
  }
  textContent(options) {
    return this._withElement((el) => el.textContent, [], options);
  }
  inputValue(options) {
    return this._withElement((el) => el.value, [], options);
  }
  getAttribute(name, options) {
    return this._withElement((el, n) => el.getAttribute(n), [name], options);
  }
  isDisabled(options) {
    return this._withElement((el, I) => I.elementState(el, 'disabled').matches, [], options);
  }
  isEnabled(options) {
    return this._withElement((el, I) => I.elementState(el, 'enabled').matches, [], options);
  }
  isChecked(options) {
    return this._withElement((el, I) => I.elementState(el, 'checked').matches, [], options);
  }
  boundingBox(options) {
    return this._withElement((el) => {
      const r = el.getBoundingClientRect();
      return r.width || r.height ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
    }, [], options);
  }
  dispatchEvent(type, init = {}, options) {
    return this._withElement((el, t, i, I) => void I.dispatchEvent(el, t, i), [type, init], options);
  }
  focus(options) {
    return this._withElement((el) => void el.focus(), [], options);
  }
  blur(options) {
    return this._withElement((el) => void el.blur(), [], options);
  }
  scrollIntoViewIfNeeded(options) {
    return this._withElement((el) => void el.scrollIntoView({ block: 'center', inline: 'center' }), [], { ...options, states: ['visible'] });
  }
  async waitFor({ state = 'visible', timeout } = {}) {
    await this._page._retry(timeout, `${this} to be ${state}`, () =>
      this._page._inPage(
        (I, sel, want) => {
          const els = I.querySelectorAll(I.parseSelector(sel), document);
          if (els.length > 1 && (want === 'visible' || want === 'attached')) throw new Error(`strict mode violation: ${sel} resolved to ${els.length} elements`);
          const visible = els.length === 1 && I.elementState(els[0], 'visible', true).matches;
          const ok = { attached: els.length > 0, detached: els.length === 0, visible, hidden: !visible }[want];
          return ok ? { done: true } : { retry: `not ${want}` };
        },
        this._selector,
        state,
      ),
    );
  }

  // Input: the element is made actionable, then WebDriver actions hit its centre.
  async _point({ timeout, force, position, states = ['visible', 'enabled', 'stable'] } = {}) {
    return this._page._retry(timeout, `${this} to be actionable`, () =>
      this._page._inPage(
        async (I, sel, st, pos) => {
          const els = I.querySelectorAll(I.parseSelector(sel), document);
          if (els.length === 0) return { retry: 'no element matches' };
          if (els.length > 1) throw new Error(`strict mode violation: ${sel} resolved to ${els.length} elements`);
          const el = els[0];
          const missing = await I.checkElementStates(el, st, true);
          if (missing) return { retry: `element is not ${missing.missingState ?? missing}` };
          let r = el.getBoundingClientRect();
          const inView = r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
          if (!inView) {
            el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
            r = el.getBoundingClientRect();
          }
          const rects = [...el.getClientRects()].filter((q) => q.width > 0 && q.height > 0);
          const box = pos ? r : rects.find((q) => q.bottom > 0 && q.top < innerHeight) ?? r;
          let x = pos ? r.left + pos.x : box.left + box.width / 2;
          let y = pos ? r.top + pos.y : box.top + box.height / 2;
          x = Math.min(Math.max(Math.floor(x), 0), innerWidth - 1);
          y = Math.min(Math.max(Math.floor(y), 0), innerHeight - 1);
          if (st.length) {
            const hit = I.expectHitTarget({ x, y }, el);
            if (hit !== 'done') return { retry: `${hit.hitTargetDescription} intercepts pointer events` };
          }
          return { done: { x, y } };
        },
        this._selector,
        force ? [] : states,
        position ?? null,
      ),
    );
  }
  async click({ button = 'left', clickCount = 1, modifiers = [], delay, ...options } = {}) {
    const at = await this._point(options);
    await this._page.mouse._clickAt(at.x, at.y, { button, clickCount, modifiers, delay });
  }
  async dblclick(options = {}) {
    await this.click({ ...options, clickCount: 2 });
  }
  async hover(options = {}) {
    const at = await this._point(options);
    await this._page.mouse.move(at.x, at.y);
  }
  async tap(options) {
    await this.click(options);
  }
  async check(options) {
    await this._setChecked(true, options);
  }
  async uncheck(options) {
    await this._setChecked(false, options);
  }
  async setChecked(checked, options) {
    await this._setChecked(checked, options);
  }
  async _setChecked(want, options) {
    const state = () => this._withElement((el, I) => I.elementState(el, 'checked').matches, [], options);
    if ((await state()) === want) return;
    await this.click(options);
    if ((await state()) !== want) throw new Error(`${this}: clicking did not make it ${want ? 'checked' : 'unchecked'}`);
  }
  async fill(value, options = {}) {
    const result = await this._withElement((el, v, I) => I.fill(el, v), [value], { ...options, states: ['visible', 'enabled', 'editable'] });
    if (result === 'needsinput') {
      await this._page._inPage((_I, v) => {
        if (v) document.execCommand('insertText', false, v);
        else document.execCommand('delete', false);
      }, value);
    } else if (result !== 'done') throw new Error(`${this}: fill failed: ${result}`);
  }
  async clear(options) {
    await this.fill('', options);
  }
  async press(key, options = {}) {
    await this.focus(options);
    await this._page.keyboard.press(key, options);
  }
  async pressSequentially(text, options = {}) {
    await this.focus(options);
    await this._page.keyboard.type(text, options);
  }
  type(text, options) {
    return this.pressSequentially(text, options);
  }
  async selectOption(values, options) {
    const list = (Array.isArray(values) ? values : [values]).map((v) => (typeof v === 'string' ? { valueOrLabel: v } : v));
    const result = await this._withElement((el, l, I) => I.selectOptions(el, l), [list], { ...options, states: ['visible', 'enabled'] });
    if (typeof result === 'string') throw new Error(`${this}: selectOption failed: ${result}`);
    return result;
  }
  async setInputFiles(files, options) {
    const list = (Array.isArray(files) ? files : [files]).map((path) => ({ name: path.split('/').pop(), mimeType: 'application/octet-stream', buffer: readFileSync(path).toString('base64'), lastModifiedMs: Date.now() }));
    const result = await this._withElement((el, l, I) => I.setInputFiles(el, l) ?? null, [list], options);
    if (result) throw new Error(`${this}: setInputFiles failed: ${result}`);
  }
}

// ---- Keys ---------------------------------------------------------------------------------------
const KEYS = {
  Backspace: '\uE003', Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Control: '\uE009', Alt: '\uE00A', Escape: '\uE00C',
  ' ': ' ', Space: ' ', PageUp: '\uE00E', PageDown: '\uE00F', End: '\uE010', Home: '\uE011', ArrowLeft: '\uE012', ArrowUp: '\uE013',
  ArrowRight: '\uE014', ArrowDown: '\uE015', Insert: '\uE016', Delete: '\uE017', Meta: '\uE03D', ControlOrMeta: '\uE009',
  F1: '\uE031', F2: '\uE032', F3: '\uE033', F4: '\uE034', F5: '\uE035', F6: '\uE036', F7: '\uE037', F8: '\uE038', F9: '\uE039', F10: '\uE03A', F11: '\uE03B', F12: '\uE03C',
  Equal: '=', Minus: '-', Comma: ',', Period: '.', Slash: '/', Backslash: '\\', Semicolon: ';', Quote: "'", BracketLeft: '[', BracketRight: ']', Backquote: '`',
};
function keyValue(name) {
  if (KEYS[name]) return KEYS[name];
  if (/^Key[A-Z]$/.test(name)) return name.slice(3).toLowerCase();
  if (/^Digit\d$/.test(name)) return name.slice(5);
  if ([...name].length === 1) return name;
  throw new Error(`unknown key ${name}`);
}
// "Control+Shift+=" → ['Control', 'Shift', '=']; a lone "+" is the key itself.
const splitCombo = (combo) => combo.split(/\+(?!$)/).map((k) => k || '+');

// ---- WebDriver ----------------------------------------------------------------------------------
async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    child.stdio[3].on('data', (c) => {
      out += c;
      if (out.includes('\n')) resolve(`:${out.trim()}`);
    });
    child.once('exit', (code) => reject(new Error(`Xvfb exited (${code})`)));
  });
  return { display, stop: () => child.kill() };
}

const uptime = () => Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);

/** The kernel's lines on a process crashed or killed since `since` (seconds of uptime). */
function kernelRecord(since) {
  const dmesg = spawnSync('dmesg', [], { encoding: 'utf8' });
  if (dmesg.status !== 0) return [`(dmesg could not be read: ${(dmesg.stderr || dmesg.error?.message || '').trim()})`];
  const lines = dmesg.stdout.split('\n').filter((line) => {
    const at = /^\[\s*([\d.]+)\]/.exec(line);
    return at && Number(at[1]) >= since - 1 && /segfault|traps:|general protection|Out of memory|Killed process|oom-kill/i.test(line);
  });
  return lines.length ? lines.slice(-10) : ['(nothing)'];
}

class Driver {
  constructor(env) {
    this.env = env;
    this.queue = Promise.resolve();
  }
  async start() {
    this.port = await freePort();
    this.startedAt = uptime();
    this.child = spawn(DRIVER, [`--port=${this.port}`], { env: this.env, stdio: ['ignore', 'ignore', 'pipe'] });
    // The driver's, the browser's and its web process's output; only its end is ever shown.
    this.stderr = [];
    this.child.stderr.on('data', (c) => {
      this.stderr.push(c);
      if (this.stderr.length > 64) this.stderr.shift();
    });
    for (const started = Date.now(); ; ) {
      try {
        await fetch(`http://127.0.0.1:${this.port}/status`);
        break;
      } catch {
        if (Date.now() - started > 20_000) throw new Error(`WebKitWebDriver did not start: ${Buffer.concat(this.stderr)}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    const reply = await this.raw('POST', '/session', {
      capabilities: { alwaysMatch: { browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] }, unhandledPromptBehavior: 'accept' } },
    });
    this.session = reply.sessionId;
    // Page functions may run long (a bench drawing a thousand pages); tests bound their own waits.
    await this.raw('POST', `/session/${this.session}/timeouts`, { script: 600_000 });
  }
  async raw(method, path, body) {
    const res = await fetch(`http://127.0.0.1:${this.port}${path}`, { method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    const json = await res.json();
    if (json.value?.error) {
      const crashed = /page crash or hang/.test(json.value.message) ? this._crashReport() : '';
      throw new Error(`WebDriver ${method} ${path}: ${json.value.error}: ${json.value.message}${crashed}`);
    }
    return json.value;
  }
  // What the driver does not say when the web process is gone: the browser's last output
  // (MiniBrowser writes "WebProcess CRASHED"), the kernel's record of a crash or kill since the
  // browser started, memory and load, and what the page logged last.
  _crashReport() {
    const output = Buffer.concat(this.stderr).toString().trimEnd().split('\n').filter(Boolean).slice(-20);
    const memory = /MemAvailable:\s*(\d+)/.exec(readFileSync('/proc/meminfo', 'utf8'))?.[1];
    const said = this.page?._said ?? [];
    return [
      '',
      "--- the browser's last output:",
      ...(output.length ? output : ['(none)']),
      `--- the kernel's record of crashes since it started:`,
      ...kernelRecord(this.startedAt),
      `--- ${Math.round(memory / 1024)} MiB available, load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`,
      "--- the page's last messages:",
      ...(said.length ? said : ['(none)']),
    ].join('\n');
  }
  /** Session commands, one at a time, in order. */
  cmd(method, path, body) {
    const run = this.queue.then(() => this.raw(method, `/session/${this.session}${path}`, body));
    this.queue = run.catch(() => {});
    return run;
  }
  async stop() {
    // The driver is killed next either way; a refused end of session is only worth a line.
    if (this.session) await this.raw('DELETE', `/session/${this.session}`).catch((error) => console.error(`WebKitWebDriver: ending the session failed: ${error.message}`));
    this.child?.kill();
  }
}

// WebDriver takes whole pixels, and refuses points outside the viewport, where Playwright lets the
// mouse go: a point goes to the pixel it lies in (287.5 is pixel 287; rounding up can leave a thin
// or clipped target) and is kept at the edge.
const VIEW = { width: 1280, height: 800 };
const inView = (x, y) => ({ x: Math.min(Math.max(Math.floor(x), 0), VIEW.width - 1), y: Math.min(Math.max(Math.floor(y), 0), VIEW.height - 1) });

class Mouse {
  constructor(page) {
    this._page = page;
    this._x = 0;
    this._y = 0;
    this._buttons = new Set();
  }
  // While a button is held, moves gather and go with the release in one action sequence:
  // WebKitGTK does not keep a button pressed from one actions command to the next.
  async _pointer(actions, { flush = false } = {}) {
    if (this._held || this._buttons.size) {
      this._held = [...(this._held ?? []), ...actions];
      if (!flush) return;
      actions = this._held;
      this._held = null;
    }
    await this._page._driver.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  }
  async move(x, y, { steps = 1 } = {}) {
    const from = [this._x, this._y];
    const moves = [];
    for (let i = 1; i <= steps; i++) {
      moves.push({ type: 'pointerMove', duration: this._buttons.size ? 16 : 0, origin: 'viewport', ...inView(from[0] + ((x - from[0]) * i) / steps, from[1] + ((y - from[1]) * i) / steps) });
    }
    [this._x, this._y] = [x, y];
    await this._pointer(moves);
  }
  async down({ button = 'left' } = {}) {
    this._buttons.add(button);
    this._held = [...(this._held ?? []), { type: 'pointerMove', duration: 0, origin: 'viewport', ...inView(this._x, this._y) }];
    await this._pointer([{ type: 'pointerDown', button: BUTTONS[button] }]);
  }
  async up({ button = 'left' } = {}) {
    this._buttons.delete(button);
    await this._pointer([{ type: 'pointerUp', button: BUTTONS[button] }], { flush: this._buttons.size === 0 });
  }
  async click(x, y, options = {}) {
    await this._clickAt(x, y, options);
  }
  async dblclick(x, y, options = {}) {
    await this._clickAt(x, y, { ...options, clickCount: 2 });
  }
  async _clickAt(x, y, { button = 'left', clickCount = 1, modifiers = [], delay = 0 } = {}) {
    [this._x, this._y] = [x, y];
    if (button === 'right') return this._rightClick(x, y, modifiers);
    const mods = modifiers.map((m) => keyValue(m === 'ControlOrMeta' ? 'Control' : m));
    const pointer = [{ type: 'pointerMove', duration: 0, origin: 'viewport', ...inView(x, y) }];
    for (let i = 0; i < clickCount; i++) {
      pointer.push({ type: 'pointerDown', button: BUTTONS[button] });
      if (delay) pointer.push({ type: 'pause', duration: delay });
      pointer.push({ type: 'pointerUp', button: BUTTONS[button] });
    }
    const keys = [...mods.map((value) => ({ type: 'keyDown', value })), ...pointer.map(() => ({ type: 'pause', duration: 0 })), ...mods.reverse().map((value) => ({ type: 'keyUp', value }))];
    // Both sources tick together: the modifiers are down for the whole click.
    const pointerTicks = [...mods.map(() => ({ type: 'pause', duration: 0 })), ...pointer, ...mods.map(() => ({ type: 'pause', duration: 0 }))];
    const actions = [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointerTicks }];
    if (mods.length) actions.push({ type: 'key', id: 'keyboard', actions: keys });
    await this._page._driver.cmd('POST', '/actions', { actions });
  }
  // WebKitGTK's WebDriver releases a right button as a left one (mouseup with button 0, then a
  // left click) and keeps the right one held. So the pointer moves there for real, and the
  // right click's own events (down, contextmenu, up) are dispatched where it points.
  async _rightClick(x, y, modifiers) {
    await this.move(x, y);
    const at = inView(x, y);
    const mods = { ctrlKey: modifiers.includes('Control') || modifiers.includes('ControlOrMeta'), shiftKey: modifiers.includes('Shift'), altKey: modifiers.includes('Alt'), metaKey: modifiers.includes('Meta') };
    await this._page._inPage(
      (_I, p, m) => {
        const target = document.elementFromPoint(p.x, p.y);
        if (!target) throw new Error(`nothing at ${p.x},${p.y} to right-click`);
        const init = { bubbles: true, cancelable: true, composed: true, view: window, clientX: p.x, clientY: p.y, screenX: p.x, screenY: p.y, button: 2, ...m };
        target.dispatchEvent(new PointerEvent('pointerdown', { ...init, buttons: 2, pointerType: 'mouse', isPrimary: true }));
        target.dispatchEvent(new MouseEvent('mousedown', { ...init, buttons: 2, detail: 1 }));
        const menu = target.dispatchEvent(new MouseEvent('contextmenu', { ...init, buttons: 2, detail: 1 }));
        target.dispatchEvent(new PointerEvent('pointerup', { ...init, buttons: 0, pointerType: 'mouse', isPrimary: true }));
        target.dispatchEvent(new MouseEvent('mouseup', { ...init, buttons: 0, detail: 1 }));
        target.dispatchEvent(new MouseEvent('auxclick', { ...init, buttons: 0, detail: 1 }));
        return menu;
      },
      at,
      mods,
    );
  }
  async wheel(deltaX, deltaY) {
    await this._page._driver.cmd('POST', '/actions', {
      actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', ...inView(this._x, this._y), deltaX: Math.round(deltaX), deltaY: Math.round(deltaY), duration: 0, origin: 'viewport' }] }],
    });
  }
}
const BUTTONS = { left: 0, middle: 1, right: 2 };
// WebKit's driver, when it cannot parse the result a page script sent back.
const UNREADABLE_REPLY = /Could not parse script result/;

class Keyboard {
  constructor(page) {
    this._page = page;
  }
  _keys(actions) {
    return this._page._driver.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }
  async press(combo, { delay = 0 } = {}) {
    const keys = splitCombo(combo).map((k) => keyValue(k));
    const actions = keys.map((value) => ({ type: 'keyDown', value }));
    if (delay) actions.push({ type: 'pause', duration: delay });
    actions.push(...[...keys].reverse().map((value) => ({ type: 'keyUp', value })));
    await this._keys(actions);
  }
  async down(key) {
    await this._keys([{ type: 'keyDown', value: keyValue(key) }]);
  }
  async up(key) {
    await this._keys([{ type: 'keyUp', value: keyValue(key) }]);
  }
  async type(text, { delay = 0 } = {}) {
    for (const ch of text) {
      const value = ch === '\n' ? KEYS.Enter : ch;
      await this._keys([{ type: 'keyDown', value }, { type: 'keyUp', value }]);
      if (delay) await new Promise((r) => setTimeout(r, delay));
    }
  }
  async insertText(text) {
    await this._page._inPage((_I, t) => document.execCommand('insertText', false, t), text);
  }
}

// Playwright's own fake clock (from playwright-core), installed as an init script and in the page.
let clockSource;
function clockInstaller() {
  if (!clockSource) {
    const source = bundledSource('source', 'clock script', 'generated/clockSource.ts');
    clockSource = `(() => { const module = {}; ${source}\n; if (!globalThis.__pwClock) globalThis.__pwClock = (module.exports.inject())(globalThis, "webkit"); })();`;
  }
  return clockSource;
}

class Clock {
  constructor(page) {
    this._page = page;
    this._installed = false;
  }
  async _call(method, ...args) {
    if (!this._installed) {
      this._installed = true;
      this._page._initScripts.push(clockInstaller());
      await this._page._raw(clockInstaller());
    }
    this._page._initScripts.push(`globalThis.__pwClock.controller.log(${JSON.stringify(method)}, ${Date.now()}, ${args.join(', ')});`);
    // As Playwright's, not stalling: a page that navigates or keeps timers busy does not hold the test.
    await this._page._raw(`await Promise.race([globalThis.__pwClock.controller.${method}(${args.join(', ')}), new Promise((r) => globalThis.__pwClock.builtins.setTimeout(r, 5000))]);`);
  }
  install({ time } = {}) {
    return this._call('install', time === undefined ? Date.now() : +new Date(time));
  }
  fastForward(ms) {
    return this._call('fastForward', ms);
  }
  runFor(ms) {
    return this._call('runFor', ms);
  }
  pauseAt(time) {
    return this._call('pauseAt', +new Date(time));
  }
  resume() {
    return this._call('resume');
  }
  setFixedTime(time) {
    return this._call('setFixedTime', +new Date(time));
  }
  setSystemTime(time) {
    return this._call('setSystemTime', +new Date(time));
  }
}

class Page {
  constructor(context, { deviceScaleFactor } = {}) {
    this._context = context;
    this._id = randomUUID();
    this._initScripts = [];
    this._bindings = new Map();
    this._listeners = new Map();
    this._scale = deviceScaleFactor ?? 1;
    this._closed = false;
    this._loads = 0;
    // Page messages already given to the listeners: "document:number" (see pageEventsScript).
    this._delivered = new Set();
    // The last few errors and console lines, for the report on a crashed page.
    this._said = [];
    this.mouse = new Mouse(this);
    this.keyboard = new Keyboard(this);
    this.clock = new Clock(this);
    // page.request: the test's own HTTP requests, made from node.
    this.request = {
      async get(url) {
        const reply = await fetch(url);
        const body = await reply.text();
        const headers = Object.fromEntries([...reply.headers].map(([k, v]) => [k.toLowerCase(), v]));
        return { status: () => reply.status, ok: () => reply.ok, headers: () => headers, text: async () => body, json: async () => JSON.parse(body) };
      },
    };
    pages.set(this._id, this);
  }
  async _open(idle) {
    if (idle) {
      this._driver = idle;
      idle.page = this;
      return;
    }
    // GL is Mesa's software rasteriser here, so no GPU painting threads, as the application's
    // window has none without a GPU: their contexts race in llvmpipe and crash the web process
    // (a segfault in swrast_dri.so on a SkiaGPUWorker thread) now and then.
    const env = { WEBKIT_SKIA_GPU_PAINTING_THREADS: '0', ...process.env, DISPLAY: this._context._display, LIBGL_ALWAYS_SOFTWARE: '1', GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
    if (this._scale !== 1) env.GDK_SCALE = String(this._scale);
    this._driver = new Driver(env);
    this._driver.page = this;
    await this._driver.start();
    await this._setViewport(1280, 800);
  }
  async _setViewport(width, height) {
    let w = width;
    let h = height;
    for (let i = 0; i < 3; i++) {
      await this._driver.cmd('POST', '/window/rect', { width: w, height: h });
      const inner = await this._driver.cmd('POST', '/execute/sync', { script: 'return [innerWidth, innerHeight]', args: [] });
      if (inner[0] === width && inner[1] === height) return;
      w += width - inner[0];
      h += height - inner[1];
    }
  }
  _initSource() {
    const parts = [`(${pageEventsScript})();`];
    for (const name of this._bindings.keys()) parts.push(`(${bindingScript})(${JSON.stringify(name)});`);
    parts.push(...this._initScripts);
    return parts.map((p) => `try { ${p} } catch (e) { console.error(e); }`).join('\n');
  }
  _pageEvent(message) {
    const key = `${message.doc}:${message.seq}`;
    if (this._delivered.has(key)) return;
    this._delivered.add(key);
    if (message.kind === 'pageerror' || message.kind === 'console') {
      this._said.push(`${message.kind === 'pageerror' ? 'error' : message.type}: ${(message.stack || message.text || message.message || '').slice(0, 300)}`);
      if (this._said.length > 15) this._said.shift();
    }
    if (message.kind === 'pageerror') {
      const error = new Error(message.message);
      if (message.name) error.name = message.name;
      if (message.stack) error.stack = message.stack;
      this._emit('pageerror', error);
    } else if (message.kind === 'console') {
      this._emit('console', { type: () => message.type, text: () => message.text });
    } else if (message.kind === 'load') {
      this._loads++;
      this._emit('load', this);
    }
  }
  _emit(event, value) {
    for (const fn of [...(this._listeners.get(event) ?? [])]) fn(value);
  }
  on(event, fn) {
    const set = this._listeners.get(event) ?? new Set();
    set.add(fn);
    this._listeners.set(event, set);
    return this;
  }
  once(event, fn) {
    const wrapped = (v) => {
      this.off(event, wrapped);
      fn(v);
    };
    return this.on(event, wrapped);
  }
  off(event, fn) {
    this._listeners.get(event)?.delete(fn);
    return this;
  }
  waitForEvent(event, { timeout = DEFAULT_TIMEOUT } = {}) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`waitForEvent(${event}) timed out after ${timeout} ms`)), timeout);
      this.once(event, (v) => {
        clearTimeout(timer);
        resolve(v);
      });
    });
  }
  context() {
    return this._context;
  }
  isClosed() {
    return this._closed;
  }

  async addInitScript(script, arg) {
    const source = typeof script === 'function' ? `(${script})(${arg === undefined ? '' : JSON.stringify(arg)});` : typeof script === 'string' ? script : script.content ?? readFileSync(script.path, 'utf8');
    this._initScripts.push(source);
  }
  async exposeBinding(name, fn) {
    this._bindings.set(name, fn);
  }
  async exposeFunction(name, fn) {
    this._bindings.set(name, (_source, ...args) => fn(...args));
  }
  async goto(url, { timeout = DEFAULT_TIMEOUT } = {}) {
    const origin = new URL(url).origin;
    if (this._cookieOrigin !== origin) {
      // The page's cookie tells the static server whose init scripts and bindings to serve.
      await this._driver.cmd('POST', '/url', { url: `${origin}/__oskel_e2e/blank` });
      await this._driver.cmd('POST', '/cookie', { cookie: { name: PAGE_COOKIE, value: this._id, path: '/' } });
      this._cookieOrigin = origin;
    }
    await this._driver.cmd('POST', '/timeouts', { pageLoad: timeout });
    await this._driver.cmd('POST', '/url', { url });
  }
  async reload() {
    await this._driver.cmd('POST', '/refresh', {});
  }
  url() {
    return this._driver.cmd('GET', '/url');
  }
  async title() {
    return this._driver.cmd('GET', '/title');
  }
  async close() {
    if (this._closed) return;
    this._closed = true;
    pages.delete(this._id);
    // A closed page's browser waits, blank, for the next page of the same context (starting one takes seconds).
    const reused = this._driver && !this._context._closing && (await this._driver.cmd('POST', '/url', { url: 'about:blank' }).then(() => true, () => false));
    if (reused) this._context._idle.push(this._driver);
    else await this._driver?.stop();
    this._emit('close', this);
  }
  async screenshot({ path, fullPage } = {}) {
    if (fullPage) throw new Error('fullPage screenshots are not supported in WebKitGTK');
    const data = Buffer.from(await this._driver.cmd('GET', '/screenshot'), 'base64');
    if (path) {
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, data);
    }
    return data;
  }
  async waitForTimeout(ms) {
    await new Promise((r) => setTimeout(r, ms));
  }
  async setViewportSize({ width, height }) {
    await this._setViewport(width, height);
  }
  viewportSize() {
    return { width: 1280, height: 800 };
  }
  async emulateMedia() {
    throw new Error('emulateMedia has no WebDriver counterpart in WebKitGTK');
  }
  async route() {
    throw new Error('request interception (route) has no WebDriver counterpart in WebKitGTK');
  }

  /** Runs a script's text (statements, `await` allowed) in the page. */
  async _raw(text) {
    const script = `const done = arguments[arguments.length - 1];
      (async () => { ${text}\n })().then(() => done(null), (e) => done(String(e && e.stack || e)));`;
    const error = await this._driver.cmd('POST', '/execute/async', { script, args: [] });
    if (error) throw new Error(error);
  }
  /** Runs `fn(injectedScript, ...args)` in the page; the injected script is installed on demand. */
  // The page's policy forbids eval, so every function is part of the WebDriver script's own text.
  _inPage(fn, ...args) {
    return this._inPageWith(String(fn), (I, user, ...rest) => user(I, ...rest), ...args);
  }
  /** As _inPage, with `user` (a function's source) compiled in and given as fn's second argument. */
  async _inPageWith(user, fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const I = window.__oskelPw;
      const events = () => window.__oskelE2eTakeEvents?.() ?? [];
      if (!I) return done({ noInjected: true, events: events() });
      const user = (${user});
      Promise.resolve().then(() => (${fn})(I, user, ...arguments[0])).then(
        (value) => done({ value: value === undefined ? null : value, undef: value === undefined, events: events() }),
        (e) => done({ error: String(e && e.message || e), stack: String(e && e.stack || ''), events: events() }));`;
    for (let attempt = 0; ; attempt++) {
      const reply = await this._driver.cmd('POST', '/execute/async', { script, args: [args] }).catch((error) => this._withPlace(error));
      for (const message of reply?.events ?? []) this._pageEvent(message);
      if (reply?.noInjected) {
        if (attempt > 5) throw new Error('the injected script could not be installed');
        await this._driver.cmd('POST', '/execute/sync', { script: injectedInstaller(), args: [] });
        continue;
      }
      if (reply?.error !== undefined) {
        const error = new Error(reply.error);
        error.pageStack = reply.stack;
        throw error;
      }
      return reply.undef ? undefined : reply.value;
    }
  }
  // A reply the driver could not read back says nothing of where the page was: the URL is added.
  async _withPlace(error) {
    if (!UNREADABLE_REPLY.test(error.message)) throw error;
    const url = await this._driver.cmd('GET', '/url').catch((e) => `unknown (${e.message})`);
    throw new Error(`${error.message} (the page at ${url})`);
  }
  /** Polls `probe` ({done} | {retry}) until done or the timeout passes. */
  async _retry(timeout = DEFAULT_TIMEOUT, what, probe) {
    const deadline = Date.now() + timeout;
    let last = '';
    for (let delay = 0; ; delay = Math.min(delay ? delay * 2 : 20, 100)) {
      let r;
      try {
        r = await probe();
      } catch (error) {
        // A navigation may replace the document mid-query; anything else is the caller's fault.
        // A reply the driver could not read back is said and the probe asked again (probes only look).
        if (UNREADABLE_REPLY.test(error.message)) console.error(`WebKitWebDriver: ${error.message}, while waiting for ${what}; asking again`);
        else if (!/script.*(unloaded|navigat)|JavaScript execution|no such window|document unloaded/i.test(error.message)) throw error;
        r = { retry: error.message };
      }
      if (r && 'done' in r) return r.done;
      last = r?.retry ?? '';
      if (Date.now() > deadline) throw new Error(`Timeout ${timeout}ms exceeded waiting for ${what} (last: ${last})`);
      await new Promise((res) => setTimeout(res, delay));
    }
  }

  async evaluate(fn, arg) {
    const source = typeof fn === 'string' ? `() => (${fn})` : String(fn);
    return this._inPageWith(source, (_I, user, a) => user(a), arg);
  }
  async waitForFunction(fn, arg, { timeout, polling } = {}) {
    const source = typeof fn === 'string' ? `() => (${fn})` : String(fn);
    return this._retry(timeout, `function ${source.slice(0, 80)}`, async () => {
      const value = await this._inPageWith(source, (_I, user, a) => user(a), arg);
      if (polling && typeof polling === 'number' && !value) await new Promise((r) => setTimeout(r, polling));
      return value ? { done: value } : { retry: 'falsy' };
    });
  }
  async waitForLoadState() {
    await this.waitForFunction(() => document.readyState === 'complete');
  }
  async waitForURL(match, { timeout } = {}) {
    await this._retry(timeout, `url ${match}`, async () => {
      const url = await this.url();
      return (match instanceof RegExp ? match.test(url) : url === match) ? { done: true } : { retry: url };
    });
  }

  locator(selector, options) {
    return new Locator(this, '').locator(selector, options);
  }
  getByRole(role, options) {
    return this.locator(roleSelector(role, options));
  }
  getByText(text, options) {
    return new Locator(this, '').getByText(text, options);
  }
  getByLabel(text, options) {
    return new Locator(this, '').getByLabel(text, options);
  }
  getByTestId(id) {
    return new Locator(this, '').getByTestId(id);
  }
  getByTitle(text, options) {
    return new Locator(this, '').getByTitle(text, options);
  }
  getByPlaceholder(text, options) {
    return new Locator(this, '').getByPlaceholder(text, options);
  }
  // Page-level shortcuts some suites use.
  click(selector, options) {
    return this.locator(selector).click(options);
  }
  fill(selector, value, options) {
    return this.locator(selector).fill(value, options);
  }
  press(selector, key, options) {
    return this.locator(selector).press(key, options);
  }
}

/** WebKitGTK as launchBrowser's result: { context: { newPage, pages, grantPermissions }, close }. */
export async function launchWebKit({ deviceScaleFactor } = {}) {
  const xvfb = await startXvfb();
  const open = new Set();
  const context = {
    _display: xvfb.display,
    _idle: [],
    _closing: false,
    async newPage() {
      const page = new Page(context, { deviceScaleFactor });
      open.add(page);
      page.once('close', () => open.delete(page));
      try {
        await page._open(context._idle.pop());
      } catch (error) {
        await page.close();
        throw error;
      }
      return page;
    },
    pages: () => [...open],
    /** The display's clipboard text: WebKitGTK lets no script read it without a user's paste. */
    async clipboardText() {
      const script = "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk; import sys; sys.stdout.write(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '')";
      const child = spawn('/usr/bin/python3', ['-c', script], { env: { ...process.env, DISPLAY: xvfb.display } });
      let out = '';
      child.stdout.on('data', (c) => (out += c));
      const code = await new Promise((r) => child.once('exit', r));
      if (code !== 0) throw new Error(`reading the clipboard failed (${code})`);
      return out;
    },
    // WebKitGTK grants the clipboard to script under automation; nothing to set.
    async grantPermissions() {},
    async close() {
      context._closing = true;
      await Promise.all([...open].map((p) => p.close()));
      await Promise.all(context._idle.splice(0).map((d) => d.stop()));
    },
  };
  return {
    context,
    engine: 'webkit',
    async close() {
      await context.close();
      xvfb.stop();
    },
  };
}
