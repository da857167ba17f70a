import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CompileResult } from '../../bridge';
import { CompileController, type CompileContext } from './compileController';

const result = (n: number, dependencies?: string[]): CompileResult => ({ pdfPath: `/b/${n}.pdf`, pdfDataUrl: `data:application/pdf;base64,${n}`, compiler: 'latexmk', log: '', dependencies });

function setup(over: Partial<CompileContext> = {}) {
  const calls: { root: string; target: string; finish: (r: CompileResult) => void; fail: (e: unknown) => void }[] = [];
  const compile = vi.fn(
    (root: string, target: string) =>
      new Promise<CompileResult>((finish, fail) => {
        calls.push({ root, target, finish, fail });
      }),
  );
  const saveVersion = vi.fn(async () => ({}));
  const ctx: CompileContext = {
    root: '/r',
    projectOpen: true,
    compileTarget: 'main.tex',
    markdownTarget: null,
    dirtyPaths: [],
    saveFile: vi.fn(async () => {}),
    bridge: { compileLatex: compile, compileLatexBackground: compile, saveVersion },
    autoSnapshot: true,
    onVersionSaved: vi.fn(),
    ...over,
  };
  const timers = {
    setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clearTimeout: (id: unknown) => clearTimeout(id as ReturnType<typeof setTimeout>),
    setInterval: (fn: () => void, ms: number) => setInterval(fn, ms),
    clearInterval: (id: unknown) => clearInterval(id as ReturnType<typeof setInterval>),
    now: () => Date.now(),
  };
  const controller = new CompileController(() => ctx, timers);
  return { controller, ctx, calls, compile, saveVersion };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('background compile', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('compiles the main file 1 s after its save; three quick saves give one compile', async () => {
    const { controller, calls } = setup();
    controller.trigger(['main.tex']);
    await vi.advanceTimersByTimeAsync(400);
    controller.trigger(['main.tex']);
    await vi.advanceTimersByTimeAsync(400);
    controller.trigger(['./main.tex']);
    await vi.advanceTimersByTimeAsync(999);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(1);
    calls[0].finish(result(1));
    await settle();
    expect(controller.getSnapshot()).toMatchObject({ mode: null, pdf: { root: '/r', target: 'main.tex' }, view: 'split' });
  });

  it.each([
    ['notes.txt without dependencies', [], ['notes.txt'], 0],
    ['a .bib without dependencies', [], ['refs.bib'], 1],
    ['notes.txt listed as a dependency', ['notes.txt'], ['notes.txt'], 1],
    ['a .tex outside the dependencies', ['notes.txt'], ['other.tex'], 0],
    ['an empty list', [], [], 1],
  ])('relevance: %s', async (_n, deps, paths, expected) => {
    const { controller, calls } = setup();
    if (deps.length) {
      controller.trigger([]);
      await vi.advanceTimersByTimeAsync(1000);
      calls[0].finish(result(0, deps));
      await settle();
      calls.length = 0;
      await vi.advanceTimersByTimeAsync(5000);
    }
    controller.trigger(paths);
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls).toHaveLength(expected);
  });

  it('a save made while a compile runs starts the next one at once; the older one is dropped', async () => {
    const { controller, calls } = setup();
    controller.trigger(['main.tex']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(1);
    controller.trigger(['main.tex']); // the user mended a document that never ends
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
    calls[0].fail('LaTeX compile stopped: a newer compile of this file started.');
    await settle();
    expect(controller.getSnapshot()).toMatchObject({ mode: 'background', backgroundError: null });
    calls[1].finish(result(2));
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(2);
    expect(controller.getSnapshot()).toMatchObject({ mode: null, pdf: { result: { pdfPath: '/b/2.pdf' } } });
  });

  it('Compile while a compile runs starts a new one; only the newest result counts', async () => {
    const { controller, calls } = setup();
    const first = controller.compile();
    await settle();
    const second = controller.compile();
    await settle();
    expect(calls).toHaveLength(2);
    calls[0].fail('LaTeX compile stopped: a newer compile of this file started.');
    await first;
    expect(controller.getSnapshot()).toMatchObject({ mode: 'manual', error: null });
    calls[1].finish(result(2));
    await second;
    expect(controller.getSnapshot()).toMatchObject({ mode: null, error: null, pdf: { result: { pdfPath: '/b/2.pdf' } } });
  });

  it('defers while buffers are dirty and fires once they are saved', async () => {
    const { controller, ctx, calls } = setup({ dirtyPaths: ['main.tex'] });
    controller.trigger(['main.tex']);
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toHaveLength(0);
    ctx.dirtyPaths = [];
    controller.buffersChanged();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(1);
  });

  it('keeps a closed PDF closed; Compile then shows the background build without compiling', async () => {
    const { controller, calls, saveVersion } = setup();
    controller.trigger([]);
    await vi.advanceTimersByTimeAsync(1000);
    calls[0].finish(result(1));
    await settle();
    controller.closePdf();
    controller.trigger(['main.tex']);
    await vi.advanceTimersByTimeAsync(1000);
    calls[1].finish(result(2));
    await settle();
    expect(controller.getSnapshot().pdf).toBeNull();
    expect(controller.backgroundReady()).toBe(true);
    await controller.compile();
    expect(calls).toHaveLength(2);
    expect(controller.getSnapshot().pdf?.result.pdfPath).toBe('/b/2.pdf');
    expect(saveVersion).toHaveBeenCalledWith('/r', 'Compiled successfully — main.tex');
  });

  it('records a background failure only for the current generation', async () => {
    const { controller, calls } = setup();
    controller.trigger([]);
    await vi.advanceTimersByTimeAsync(1000);
    calls[0].fail('LaTeX compile failed.\nboom');
    await settle();
    expect(controller.getSnapshot()).toMatchObject({ backgroundError: 'LaTeX compile failed.\nboom', error: null, mode: null });
  });
});

describe('manual compile', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('saves dirty buffers first, compiles, shows the PDF and saves a version', async () => {
    const { controller, ctx, calls } = setup({ dirtyPaths: ['main.tex', 'a.tex'] });
    const running = controller.compile();
    await settle();
    expect(ctx.saveFile).toHaveBeenCalledTimes(2);
    expect(controller.getSnapshot().mode).toBe('manual');
    await vi.advanceTimersByTimeAsync(3000);
    expect(controller.getSnapshot().elapsed).toBe(3);
    calls[0].finish(result(1));
    await running;
    expect(controller.getSnapshot()).toMatchObject({ mode: null, error: null, pdf: { target: 'main.tex' } });
    await settle();
    expect(ctx.onVersionSaved).toHaveBeenCalled();
  });

  it('holds back the automatic version of its saves: the compile version follows, or on failure the automatic one', async () => {
    const autoVersion = { cancel: vi.fn(), schedule: vi.fn() };
    const { controller, calls } = setup({ dirtyPaths: ['main.tex'], autoVersion });
    let running = controller.compile();
    await settle();
    expect(autoVersion.cancel).toHaveBeenCalledWith('/r');
    calls[0].finish(result(1));
    await running;
    expect(autoVersion.schedule).not.toHaveBeenCalled();
    running = controller.compile();
    await settle();
    calls[1].fail('LaTeX compile failed.');
    await running;
    expect(autoVersion.schedule).toHaveBeenCalledWith('/r');
  });

  it('a failing save aborts the compile with its message and opens the log', async () => {
    const { controller, calls } = setup({ dirtyPaths: ['main.tex'], saveFile: async () => Promise.reject('cannot write file: denied') });
    await controller.compile();
    expect(calls).toHaveLength(0);
    expect(controller.getSnapshot()).toMatchObject({ error: 'cannot write file: denied', showLog: true, mode: null });
  });

  it('with a live session, waits for its flush and reports a failed one as the compile error', async () => {
    let release!: () => void;
    const flushCollab = vi.fn(() => new Promise<void>((r) => (release = r)));
    const { controller, calls, ctx } = setup({ flushCollab, dirtyPaths: ['main.tex'] });
    const running = controller.compile();
    await settle();
    expect(flushCollab).toHaveBeenCalledTimes(1);
    expect(calls).toHaveLength(0);
    expect(ctx.saveFile).not.toHaveBeenCalled();
    release();
    await settle();
    calls[0].finish(result(1));
    await running;
    ctx.flushCollab = () => Promise.reject(new Error('Could not write 2 live-session files to disk.'));
    await controller.compile();
    expect(calls).toHaveLength(1);
    expect(controller.getSnapshot()).toMatchObject({ error: 'Could not write 2 live-session files to disk.', showLog: true });
  });

  it('saves no version when automatic compile versions are off', async () => {
    const { controller, calls, saveVersion } = setup({ autoSnapshot: false });
    const running = controller.compile();
    await settle();
    calls[0].finish(result(1));
    await running;
    expect(saveVersion).not.toHaveBeenCalled();
  });

  it('opens the Markdown preview instead of compiling a Markdown file', async () => {
    const { controller, calls } = setup({ markdownTarget: 'main.md', compileTarget: null });
    await controller.compile();
    expect(calls).toHaveLength(0);
    expect(controller.getSnapshot()).toMatchObject({ markdownOpen: true, view: 'split' });
  });

  it('runs LaTeX once: the background compiles its own saves ask for are cancelled', async () => {
    // Like the buffer store, each save announces the written file, which triggers a background compile.
    let controller: CompileController;
    const saveFile = vi.fn(async (path: string) => {
      await Promise.resolve();
      controller.trigger([path]);
    });
    const made = setup({ dirtyPaths: ['main.tex', 'sections/a.tex'], saveFile });
    controller = made.controller;
    const running = controller.compile();
    await settle();
    expect(saveFile).toHaveBeenCalledTimes(2);
    made.ctx.dirtyPaths = [];
    expect(made.calls).toHaveLength(1);
    made.calls[0].finish(result(1));
    await running;
    expect(controller.getSnapshot().scheduled).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(made.calls).toHaveLength(1);
  });

  it('the end of a compile superseded by a root change leaves the compile that replaced it running', async () => {
    const { controller, ctx, calls } = setup();
    const first = controller.compile();
    await settle();
    ctx.root = '/other';
    controller.reset({ rootChanged: true });
    const second = controller.compile();
    await settle();
    expect(calls.map((c) => c.root)).toEqual(['/r', '/other']);
    calls[0].fail('late failure of the old folder');
    await first;
    expect(controller.getSnapshot()).toMatchObject({ mode: 'manual', error: null });
    await vi.advanceTimersByTimeAsync(2000);
    expect(controller.getSnapshot().elapsed).toBe(2);
    calls[1].finish(result(2));
    await second;
    expect(controller.getSnapshot()).toMatchObject({ mode: null, pdf: { root: '/other' } });
  });

  it('cancels a scheduled background run', async () => {
    const { controller, calls } = setup();
    controller.trigger(['main.tex']);
    const running = controller.compile();
    await settle();
    calls[0].finish(result(1));
    await running;
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toHaveLength(1);
  });
});
