// Compiling the manuscript, on demand and in the background. One compile at a time (`mode`);
// background runs carry a generation, and only a result of the current generation is kept.
import { createEmitter, errorText, type CompileProgressPayload, type CompileResult } from '../../bridge';
import { compiledVersionLabel } from './compileLog';

export type PaneView = 'split' | 'editor' | 'pdf';

export interface CompileBridge {
  compileLatex?: (root: string, mainTexPath: string) => Promise<CompileResult>;
  compileLatexBackground?: (root: string, mainTexPath: string) => Promise<CompileResult>;
  saveVersion?: (root: string, label?: string | null) => Promise<unknown>;
}

/** What the controller reads of the workspace at the moment it needs it. */
export interface CompileContext {
  root: string | null;
  projectOpen: boolean;
  compileTarget: string | null;
  markdownTarget: string | null;
  dirtyPaths: string[];
  saveFile: (path: string) => Promise<void>;
  bridge: CompileBridge | undefined;
  autoSnapshot: boolean;
  onVersionSaved: () => void;
  /** The automatic version the saves arm: held back while their compile runs, since its own version follows. */
  autoVersion?: { cancel: (root: string) => void; schedule: (root: string) => void };
  /** A ready live session: its shared files reach the disk before a compile reads them. */
  flushCollab?: (() => Promise<void>) | null;
}

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (id: unknown) => void;
  now: () => number;
}

export const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  now: () => Date.now(),
};

export const BACKGROUND_DELAY_MS = 1_000;
const RELEVANT_SOURCE = /\.(tex|bib|cls|sty|bst|bbx|cbx|cfg)$/i;
export const normalizePath = (path: string) => path.replaceAll('\\', '/').replace(/^\.\//, '');

export interface DisplayedPdf {
  result: CompileResult;
  root: string;
  target: string;
}

export interface CompileState {
  mode: null | 'manual' | 'background';
  error: string | null;
  progress: CompileProgressPayload | null;
  elapsed: number;
  pdf: DisplayedPdf | null;
  view: PaneView;
  showLog: boolean;
  markdownOpen: boolean;
  backgroundError: string | null;
  cachedBuild: { root: string; target: string; generation: number; result: CompileResult } | null;
  generation: number;
  /** A background compile is due: its timer is armed, or it waits for a rerun or for saves. */
  scheduled: boolean;
}

const INITIAL: CompileState = {
  mode: null,
  error: null,
  progress: null,
  elapsed: 0,
  pdf: null,
  view: 'split',
  showLog: false,
  markdownOpen: false,
  backgroundError: null,
  cachedBuild: null,
  generation: 0,
  scheduled: false,
};

export class CompileController {
  private state: CompileState = INITIAL;
  private readonly changed = createEmitter<void>();
  private dependencies = new Set<string>();
  private rerun = false;
  private deferred = false;
  private lastBackgroundStart = -Infinity;
  private timer: unknown = null;
  private clock: unknown = null;
  // The compile (manual or background) whose end may still change the state: one that a root
  // change superseded must not end the compile that replaced it.
  private run = 0;
  private readonly closed = new Set<string>();

  constructor(
    private readonly context: () => CompileContext,
    private readonly timers: Timers = realTimers,
  ) {}

  subscribe = (fn: () => void) => this.changed.subscribe(fn);
  getSnapshot = () => this.state;
  private set(patch: Partial<CompileState>) {
    this.state = { ...this.state, ...patch };
    this.changed.emit();
  }

  dependencySet = () => new Set(this.dependencies);

  private startClock() {
    const started = this.timers.now();
    this.stopClock();
    this.set({ elapsed: 0 });
    this.clock = this.timers.setInterval(() => this.set({ elapsed: Math.floor((this.timers.now() - started) / 1000) }), 1000);
  }
  private syncScheduled() {
    const scheduled = this.timer !== null || this.rerun || this.deferred;
    if (scheduled !== this.state.scheduled) this.set({ scheduled });
  }

  private stopClock() {
    if (this.clock !== null) this.timers.clearInterval(this.clock);
    this.clock = null;
  }

  private rememberDependencies(target: string, result: CompileResult) {
    this.dependencies = new Set([normalizePath(target), ...(result.dependencies ?? []).map(normalizePath)]);
  }

  private display(root: string, target: string, result: CompileResult, openPane: boolean) {
    this.rememberDependencies(target, result);
    const view = openPane && this.state.view !== 'pdf' ? 'split' : this.state.view;
    this.set({ pdf: { result, root, target }, showLog: false, view });
  }

  private saveCompileVersion(root: string, target: string) {
    const ctx = this.context();
    const saveVersion = ctx.bridge?.saveVersion;
    if (!ctx.autoSnapshot || !saveVersion) return;
    saveVersion(root, compiledVersionLabel(target)).then(
      () => ctx.onVersionSaved(),
      () => {},
    );
  }

  setProgress(progress: CompileProgressPayload) {
    this.set({ progress });
  }

  backgroundReady(): boolean {
    const ctx = this.context();
    const cached = this.state.cachedBuild;
    return !!cached && cached.root === ctx.root && cached.target === ctx.compileTarget && !this.state.pdf && ctx.dirtyPaths.length === 0;
  }

  async compile(): Promise<void> {
    const ctx = this.context();
    if (ctx.markdownTarget) {
      this.set({ markdownOpen: true, view: 'split' });
      return;
    }
    const root = ctx.root;
    const target = ctx.compileTarget;
    const compileLatex = ctx.bridge?.compileLatex;
    // A compile still running is not waited for: the native side stops the older compile of the
    // same file when the new one starts (a document that never ends must not hold the next try).
    if (!root || !target || !compileLatex) return;
    const cached = this.state.cachedBuild;
    if (!ctx.flushCollab && ctx.dirtyPaths.length === 0 && cached && cached.root === root && cached.target === target && cached.generation === this.state.generation) {
      this.set({ error: null, showLog: false });
      this.display(root, target, cached.result, true);
      this.saveCompileVersion(root, target);
      return;
    }
    const run = ++this.run;
    this.set({ mode: 'manual', error: null, showLog: false, progress: null });
    this.startClock();
    try {
      if (ctx.flushCollab) await ctx.flushCollab();
      // Each save announces itself and would arm a background compile of the same text: the
      // pending background work is cancelled only once every save has ended.
      const saves = await Promise.allSettled((ctx.flushCollab ? [] : ctx.dirtyPaths).map((path) => ctx.saveFile(path)));
      if (run === this.run) this.cancelPending();
      const failed = saves.find((s) => s.status === 'rejected');
      if (failed) throw failed.reason;
      if (saves.length > 0) ctx.autoVersion?.cancel(root);
      let result: CompileResult;
      try {
        result = await compileLatex(root, target);
      } catch (error) {
        // No compile version follows: the saved text gets its automatic one after all.
        if (saves.length > 0) ctx.autoVersion?.schedule(root);
        throw error;
      }
      if (run !== this.run) return;
      this.display(root, target, result, true);
      this.saveCompileVersion(root, target);
    } catch (error) {
      if (run === this.run) this.set({ error: errorText(error), showLog: true });
    } finally {
      if (run === this.run) {
        this.stopClock();
        this.set({ mode: null });
      }
    }
  }

  private canBackground(ctx: CompileContext): boolean {
    return !!(ctx.projectOpen && ctx.root && ctx.compileTarget && !ctx.markdownTarget && (ctx.bridge?.compileLatexBackground ?? ctx.bridge?.compileLatex));
  }

  /** Sources changed (an empty list: anything may have changed). */
  trigger(paths: string[]) {
    const ctx = this.context();
    if (!this.canBackground(ctx)) return;
    const target = normalizePath(ctx.compileTarget!);
    const relevant =
      paths.length === 0 ||
      paths.some((raw) => {
        const path = normalizePath(raw);
        if (path === target) return true;
        return this.dependencies.size > 0 ? this.dependencies.has(path) : RELEVANT_SOURCE.test(path);
      });
    if (!relevant) return;
    if (ctx.dirtyPaths.length > 0) {
      this.deferred = true;
      this.syncScheduled();
      return;
    }
    this.deferred = false;
    this.set({ generation: this.state.generation + 1, backgroundError: null });
    this.arm();
  }

  /** Called whenever the set of dirty buffers changes. */
  buffersChanged() {
    const ctx = this.context();
    if (this.deferred && ctx.dirtyPaths.length === 0 && ctx.compileTarget) {
      this.deferred = false;
      this.syncScheduled();
      this.trigger([ctx.compileTarget]);
    }
  }

  private arm() {
    this.rerun = false;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    const sinceStart = this.timers.now() - this.lastBackgroundStart;
    const delay = Math.max(BACKGROUND_DELAY_MS, BACKGROUND_DELAY_MS - sinceStart);
    const generation = this.state.generation;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.syncScheduled();
      void this.runBackground(generation);
    }, delay);
    this.syncScheduled();
  }

  private async runBackground(generation: number) {
    const ctx = this.context();
    if (!this.canBackground(ctx)) {
      this.set({ backgroundError: null });
      return;
    }
    if (ctx.dirtyPaths.length > 0) {
      this.deferred = true;
      this.syncScheduled();
      return;
    }
    const root = ctx.root!;
    const target = ctx.compileTarget!;
    const compile = ctx.bridge?.compileLatexBackground ?? ctx.bridge?.compileLatex;
    this.rerun = false;
    this.syncScheduled();
    const run = ++this.run;
    this.lastBackgroundStart = this.timers.now();
    this.set({ mode: 'background', error: null, progress: null, backgroundError: null });
    this.startClock();
    try {
      const result = await compile!(root, target);
      if (run !== this.run) return;
      if (this.state.generation !== generation || this.context().root !== root) {
        this.rerun = this.context().root === root;
        return;
      }
      this.rememberDependencies(target, result);
      this.set({ cachedBuild: { root, target, generation, result } });
      const shown = this.state.pdf;
      if (shown && shown.root === root && shown.target === target) this.set({ pdf: { result, root, target } });
      else if (!this.closed.has(`${root}\n${normalizePath(target)}`)) this.display(root, target, result, true);
    } catch (error) {
      if (run === this.run && this.state.generation === generation) this.set({ backgroundError: errorText(error) });
    } finally {
      if (run === this.run) {
        this.stopClock();
        this.set({ mode: null });
        if (this.rerun) this.arm();
      }
    }
  }

  cancelPending() {
    this.set({ generation: this.state.generation + 1 });
    this.rerun = false;
    this.deferred = false;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.syncScheduled();
  }

  /** Root change or "reset output": forget every build. */
  reset({ rootChanged = false } = {}) {
    this.cancelPending();
    this.dependencies = new Set();
    this.set({ cachedBuild: null, backgroundError: null, pdf: null, error: null, showLog: false, view: 'split' });
    if (rootChanged) {
      // A compile still running for the old root no longer owns the state.
      this.run++;
      this.stopClock();
      this.closed.clear();
      this.set({ mode: null, markdownOpen: false, progress: null });
    }
  }

  setView = (view: PaneView) => this.set({ view });
  showLogView = () => this.set({ showLog: true, view: this.state.view === 'editor' ? 'split' : this.state.view });
  hideLog = () => this.set({ showLog: false });
  closePdf = () => {
    const pdf = this.state.pdf;
    if (pdf) this.closed.add(`${pdf.root}\n${normalizePath(pdf.target)}`);
    this.set({ pdf: null, view: 'split' });
  };
  closePreview = () => this.set({ markdownOpen: false, view: 'split' });

  dispose() {
    this.cancelPending();
    this.stopClock();
  }
}
