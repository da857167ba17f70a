/*
 * Holds one script that publishes a single frozen object on `window` and keeps its listener table
 * inside a closure. Calls leave as POST requests and are settled by the `X-Oskel-Reply` header of
 * the answer; events come the other way, when the host evaluates a call to `__dispatch`. The table
 * lives and dies with the document, so after a reload the page has to listen again.
 */
#pragma once
// Injected into every page of the application's scheme at document start:
// the IPC entry point the front end's bridge uses, and the opener's link rule.
namespace oskel::host {

// `encodeURIComponent` keeps a command name to one path segment: `plugin:opener|open_url` travels
// as `plugin%3Aopener%7Copen_url`. A `bytes` reply resolves to an ArrayBuffer and a `json` reply
// to its parsed value, or null when the text is empty; with another kind or no header, the text
// itself is thrown, so callers catch a string and not an Error. `dispatch` walks a copy of the
// listeners, so one may unlisten while an event is being delivered, and one that throws does not
// stop the rest.
inline constexpr const char* kIpcScript = R"JS(
(() => {
  if (window.__OSKEL_IPC__) return;
  const base = 'oskel://localhost/__ipc/';
  const listeners = new Map();
  let nextId = 1;
  // Only strings travel as bodies: other body kinds are not safe in the host.
  async function invoke(name, args) {
    const body = JSON.stringify(args === undefined ? {} : args);
    let res;
    try {
      res = await fetch(base + encodeURIComponent(name), { method: 'POST', body, headers: { 'Content-Type': 'application/json' } });
    } catch (e) {
      throw 'IPC request failed: ' + (e && e.message ? e.message : String(e));
    }
    const kind = res.headers.get('X-Oskel-Reply');
    if (kind === 'bytes') return await res.arrayBuffer();
    const text = await res.text();
    if (kind !== 'json') throw text;
    return text === '' ? null : JSON.parse(text);
  }
  function listen(event, cb) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, cb);
    return Promise.resolve(id);
  }
  function unlisten(event, id) {
    const set = listeners.get(event);
    if (set) set.delete(id);
    return Promise.resolve();
  }
  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const cb of Array.from(set.values())) {
      try { cb(payload); } catch (e) { console.error('[ipc] listener for ' + event + ' failed', e); }
    }
  }
  Object.defineProperty(window, '__OSKEL_IPC__', {
    value: Object.freeze({ invoke, listen, unlisten, __dispatch: dispatch }),
    writable: false, configurable: false,
  });
  // Links meant for a new context, or clicked with Ctrl/Shift, open in the
  // system's handler when they use a web, mail or telephone scheme.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    let url;
    try { url = new URL(a.href, document.baseURI); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
  // Tells the window each key the page has been given: a click waits for the
  // keys typed before it.
  const keySeen = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.oskelKeySeen;
  if (keySeen) window.addEventListener('keydown', (e) => { if (e.isTrusted) keySeen.postMessage(0); }, true);
})();
)JS";

}  // namespace oskel::host
