import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, PAGE_DIR, serveStatic } from './harness.mjs';

// The drop bridge runs only under the real webview host, so this page gets a scripted host IPC
// in place of the test host.
function fakeIpc() {
  const callbacks = new Map();
  window.__ipcCalls = [];
  window.__ipcEmit = (event, payload) => callbacks.get(event)?.(payload);
  window.__OSKEL_IPC__ = {
    async invoke(name, args) {
      window.__ipcCalls.push([name, args]);
      if (name !== 'host_read_dropped_file') return null;
      if (args.path.endsWith('locked.ris')) throw 'path was not dropped on the window';
      return new TextEncoder().encode(`@article{x, title={${args.path}}}`).buffer;
    },
    async listen(event, cb) {
      callbacks.set(event, cb);
      return callbacks.size;
    },
    async unlisten() {},
  };
}

describe('drop bridge in Chromium', () => {
  let server;
  let browser;
  before(async () => {
    server = await serveStatic(PAGE_DIR);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('turns a host drop into a DOM drop at the converted point, reading only text imports', async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(fakeIpc);
    await page.goto(server.url);
    await page.getByTestId('app-title').waitFor();
    await page.waitForFunction(() => window.__ipcCalls !== undefined && document.querySelector('h1'));
    const result = await page.evaluate(async () => {
      const title = document.querySelector('[data-testid="app-title"]');
      const box = title.getBoundingClientRect();
      const seen = new Promise((resolve) => {
        document.addEventListener('drop', async (event) => {
          const files = [...event.dataTransfer.files];
          resolve({
            target: event.target.getAttribute('data-testid'),
            cancelable: event.cancelable,
            files: await Promise.all(
              files.map(async (f) => ({ name: f.name, size: f.size, type: f.type, text: await f.text(), path: window.oskel.library.pathForFile(f) })),
            ),
          });
        });
      });
      const ratio = window.devicePixelRatio || 1;
      const position = { x: (box.left + box.width / 2) * ratio, y: (box.top + box.height / 2) * ratio };
      window.__ipcEmit('oskel://drag-drop', { type: 'over', paths: ['/ignored.pdf'], position });
      window.__ipcEmit('oskel://drag-drop', { type: 'drop', paths: ['/d/paper.pdf', '/d/refs.BIB', '/d/locked.ris'], position });
      return { drop: await seen, calls: window.__ipcCalls.map(([name, args]) => [name, args?.path ?? null]) };
    });
    assert.equal(result.drop.target, 'app-title');
    assert.equal(result.drop.cancelable, true);
    assert.deepEqual(result.drop.files, [
      { name: 'paper.pdf', size: 0, type: '', text: '', path: '/d/paper.pdf' },
      { name: 'refs.BIB', size: 38, type: '', text: '@article{x, title={/d/refs.BIB}}', path: '/d/refs.BIB' },
      { name: 'locked.ris', size: 0, type: '', text: '', path: '/d/locked.ris' },
    ].map((f) => ({ ...f, size: new TextEncoder().encode(f.text).length })));
    assert.deepEqual(
      result.calls.filter(([name]) => name === 'host_read_dropped_file'),
      [['host_read_dropped_file', '/d/refs.BIB'], ['host_read_dropped_file', '/d/locked.ris']],
    );
    await page.close();
  });

  it('installs nothing without any host', async () => {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    await page.getByTestId('app-title').waitFor();
    assert.equal(await page.evaluate(() => typeof window.oskel), 'undefined');
    assert.equal(await page.locator('[data-engine-status]').getAttribute('data-engine-status'), 'connecting');
    await page.close();
  });
});
