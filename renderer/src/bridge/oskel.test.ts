import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeTestHost } from '../test/fakeHost';

// The bridge keeps page-lifetime state (listener flags, timers), so every test loads it afresh.
async function loadBridge() {
  vi.resetModules();
  return import('./oskel');
}

beforeEach(() => vi.useRealTimers());
afterEach(() => vi.unstubAllGlobals());

describe('installation', () => {
  it('leaves window.oskel undefined with neither a test host nor the host IPC', async () => {
    const win: Record<string, unknown> = {};
    vi.stubGlobal('window', win);
    (await loadBridge()).installOskel();
    expect(win.oskel).toBeUndefined();
  });

  it('leaves an existing window.oskel untouched', async () => {
    const existing = { platform: 'linux' };
    const { win } = installFakeTestHost();
    win.oskel = existing;
    (await loadBridge()).installOskel();
    expect(win.oskel).toBe(existing);
  });

  it('with a test host: installs, listens there for menu commands and for drops the harness delivers', async () => {
    const { host, win } = installFakeTestHost();
    (await loadBridge()).installOskel();
    expect(Object.keys(win.oskel as object)).toEqual([
      'platform', 'versions', 'getEngineInfo', 'getEngineStatus', 'onEngineStatus', 'restartEngine',
      'onMenuCommand', 'onResumed', 'agent', 'library', 'project',
    ]);
    expect(host.listen.mock.calls.map((c) => c[0]).sort()).toEqual(['menu:command', 'oskel://drag-drop']);
  });
});

describe('menu bus', () => {
  it('ignores empty and non-text payloads, answers check-for-updates itself, passes the rest on', async () => {
    const { host, win } = installFakeTestHost();
    (await loadBridge()).installOskel();
    const oskel = win.oskel as import('./oskel').Oskel;
    const seen: string[] = [];
    oskel.onMenuCommand((id) => seen.push(id));
    oskel.onMenuCommand((id) => seen.push(`again ${id}`));
    for (const payload of ['', 42, null, { id: 'settings' }, 'check-for-updates', 'settings']) host.emit('menu:command', payload);
    await Promise.resolve();
    expect(seen).toEqual(['settings', 'again settings']);
    expect(host.listenerCount('menu:command')).toBe(1);
    expect(host.invoke).not.toHaveBeenCalled();
  });

  it('without a test host shows the update notice with the version in its title', async () => {
    let menu: (payload: unknown) => void = () => {};
    const ipc = {
      invoke: vi.fn(async (name: string) => (name === 'plugin:app|version' ? '0.1.0' : null)),
      listen: vi.fn(async (event: string, cb: (p: unknown) => void) => {
        if (event === 'menu:command') menu = cb;
        return 1;
      }),
      unlisten: vi.fn(async () => {}),
    };
    vi.stubGlobal('window', { __OSKEL_IPC__: ipc });
    (await loadBridge()).installOskel();
    expect(ipc.listen.mock.calls.map((c) => c[0]).sort()).toEqual(['menu:command', 'oskel://drag-drop']);
    menu('check-for-updates');
    await vi.waitFor(() => expect(ipc.invoke).toHaveBeenCalledTimes(2));
    expect(ipc.invoke.mock.calls[1]).toEqual([
      'plugin:dialog|message',
      {
        message:
          'Automatic updates aren’t enabled in this build yet — they’ll arrive in an upcoming release. For now, download new versions from our releases page.',
        title: 'Check for Updates — Oskel 0.1.0',
        kind: 'info',
      },
    ]);
  });
});

describe('members', () => {
  it.each([
    ['test host platform wins', 'win32', 'Mozilla/5.0 (Macintosh)', 'win32'],
    ['unknown test platform falls back to the user agent', 'beos', 'Mozilla/5.0 (iPad)', 'darwin'],
    ['windows user agent', undefined, 'Mozilla/5.0 (Windows NT 10.0)', 'win32'],
    ['anything else', undefined, 'Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
  ])('platform: %s', async (_name, testPlatform, ua, expected) => {
    const { detectPlatform } = await import('./env');
    expect(detectPlatform(ua, testPlatform)).toBe(expected);
  });

  it('sends and maps arguments exactly as the bridge promises', async () => {
    const { host, win } = installFakeTestHost((name) => {
      switch (name) {
        case 'engine_connection':
          return { baseUrl: 'http://127.0.0.1:9', token: 't', state: 'ready' };
        case 'project_search':
          return { files: [{ path: 'a.tex', matches: [{ line: 1, column: 2, end_column: 5, preview: 'abc' }] }, { path: 'b.tex' }], total_matches: 1, truncated: false, error: '' };
        case 'library_translate_pdf':
          return { totalPages: 2, completedPages: 1, completedPageNumbers: [1], targetLang: 'de', pdfBase64: btoa('%PDF-1') };
        default:
          return null;
      }
    });
    (await loadBridge()).installOskel();
    const oskel = win.oskel as import('./oskel').Oskel;
    expect(await oskel.getEngineInfo()).toEqual({ baseUrl: 'http://127.0.0.1:9', token: 't' });
    await oskel.project.create();
    expect(host.invoke).toHaveBeenLastCalledWith('project_create', { name: null, baseDir: null });
    expect(await oskel.project.search('/r', 'abc', { wholeWord: true })).toEqual({
      files: [
        { path: 'a.tex', matches: [{ line: 1, column: 2, endColumn: 5, preview: 'abc' }] },
        { path: 'b.tex', matches: [] },
      ],
      totalMatches: 1,
      truncated: false,
    });
    expect(host.invoke).toHaveBeenLastCalledWith('project_search', {
      root: '/r', query: 'abc', options: { caseSensitive: false, wholeWord: true, useRegex: false },
    });
    const translated = await oskel.library.translatePdf('/p.pdf', 'de');
    expect(new TextDecoder().decode(translated.pdf)).toBe('%PDF-1');
    expect(translated).toMatchObject({ totalPages: 2, completedPages: 1, completedPageNumbers: [1], targetLang: 'de' });
    expect(await oskel.project.seedManuscript('/r', 'latex', 'split')).toBe('main.tex');
    const seeded = host.invoke.mock.calls.at(-1)?.[1] as { files: { relPath: string }[] };
    expect(seeded.files.map((f) => f.relPath)).toEqual(['main.tex', 'sections/introduction.tex']);
    await expect(oskel.project.connectSsh('host')).rejects.toThrow('Connecting over SSH is not supported in this build yet');
  });
});

describe('automatic version after writes', () => {
  async function setup(failWrites = false) {
    vi.useFakeTimers();
    const { host, win } = installFakeTestHost((name) => {
      if (name === 'project_write' && failWrites) throw 'cannot write';
      return null;
    });
    (await loadBridge()).installOskel();
    const saves = () => host.invoke.mock.calls.filter((c) => c[0] === 'project_save_version');
    return { oskel: win.oskel as import('./oskel').Oskel, saves };
  }

  it('gives one version 1,500 ms after the last of a burst of writes', async () => {
    const { oskel, saves } = await setup();
    await oskel.project.write('/r', 'a.tex', 'x');
    await vi.advanceTimersByTimeAsync(1000);
    await oskel.project.write('/r', 'a.tex', 'y');
    await vi.advanceTimersByTimeAsync(1499);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toEqual([['project_save_version', { root: '/r', label: 'Auto-saved version' }]]);
  });

  it('is cancelled by an explicit save or restore of the same root only', async () => {
    const { oskel, saves } = await setup();
    await oskel.project.write('/r', 'a.tex', 'x');
    await oskel.project.write('/other', 'a.tex', 'x');
    await oskel.project.write('/third', 'a.tex', 'x');
    await vi.advanceTimersByTimeAsync(1000);
    await oskel.project.saveVersion('/r', 'mine');
    await oskel.project.restoreVersion('/third', 'abcdef1');
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves()).toEqual([
      ['project_save_version', { root: '/r', label: 'mine' }],
      ['project_save_version', { root: '/other', label: 'Auto-saved version' }],
    ]);
  });

  it('is not armed by a failed write nor by a session-file write', async () => {
    const { oskel, saves } = await setup(true);
    await expect(oskel.project.write('/r', 'a.tex', 'x')).rejects.toBe('cannot write');
    await oskel.project.writeSessionFile('/r', 'a.tex', 'x');
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves()).toEqual([]);
  });
});

describe('resume detector', () => {
  it('reports a late tick once and never while ticks keep coming', async () => {
    vi.useFakeTimers();
    installFakeTestHost();
    const { onResumed } = await import('./resume');
    const seen = vi.fn();
    onResumed(seen);
    await vi.advanceTimersByTimeAsync(30_000 * 5);
    expect(seen).not.toHaveBeenCalled();
    vi.setSystemTime(Date.now() + 120_000); // the machine slept; no tick ran meanwhile
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(seen).toHaveBeenCalledWith('resume');
    await vi.advanceTimersByTimeAsync(30_000 * 3);
    expect(seen).toHaveBeenCalledTimes(1);
  });
});
