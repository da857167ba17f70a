import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { cancelAutoVersion, oskel, readStored, scheduleAutoVersion, type ProjectChangedPayload } from '../bridge';
import { CompileController, type CompileContext } from './compile/compileController';
import { parseCompileLog, summarizeIssues } from './compile/compileLog';

export const BACKGROUND_REASONS = new Set(['external-file-change', 'project-session-write', 'workspace-file-create', 'workspace-file-import', 'workspace-file-write']);

const autoSnapshotOnCompile = () => readStored('kivo.autoSnapshotOnCompile') !== '0';

/**
 * Background compiles: writes, collaboration flushes and changes on disk
 * trigger the controller, whose generations, debounce, deferral while dirty
 * and rerun rules decide what actually runs.
 */
export function useBackgroundCompile(controller: CompileController, currentRoot: () => string | null) {
  useEffect(() => {
    const onWritten = (event: Event) => {
      const detail = (event as CustomEvent<{ root?: string; path?: unknown }>).detail;
      if (detail?.root === currentRoot() && typeof detail.path === 'string') controller.trigger([detail.path]);
    };
    const onFlushed = () => controller.trigger([]);
    window.addEventListener('oskel:project-written', onWritten);
    window.addEventListener('oskel:collab-flushed', onFlushed);
    const project = oskel()?.project;
    const stopChanged = project?.onChanged?.((payload: ProjectChangedPayload) => {
      if (payload?.root === currentRoot() && BACKGROUND_REASONS.has(payload.reason)) controller.trigger(payload.paths ?? []);
    });
    const stopProgress = project?.onCompileProgress?.((payload) => controller.setProgress(payload));
    return () => {
      window.removeEventListener('oskel:project-written', onWritten);
      window.removeEventListener('oskel:collab-flushed', onFlushed);
      stopChanged?.();
      stopProgress?.();
    };
    // currentRoot reads a ref: the subscriptions live as long as the controller.
  }, [controller]);
}

/** What Compile works on: the active Markdown file, else the main TeX file or the active .tex file. */
export function useCompileTargets(activePath: string | null, mainTex: string | null) {
  const markdownTarget = activePath && /\.(md|markdown)$/i.test(activePath) ? activePath : null;
  const compileTarget = markdownTarget ? null : (mainTex ?? (activePath && /\.tex$/i.test(activePath) ? activePath : null));
  return { markdownTarget, compileTarget };
}

/** The compile pipeline of one workspace: the controller, its triggers and the parsed log. */
export function useWorkspaceCompile(ctx: Omit<CompileContext, 'bridge' | 'autoSnapshot' | 'onVersionSaved' | 'autoVersion'>) {
  const ctxRef = useRef<CompileContext>(null as unknown as CompileContext);
  ctxRef.current = {
    ...ctx,
    bridge: oskel()?.project,
    // Read when a compile asks, not on every render (every keystroke renders).
    get autoSnapshot() {
      return autoSnapshotOnCompile();
    },
    onVersionSaved: () => window.dispatchEvent(new CustomEvent('kivo:versions-changed')),
    autoVersion: { cancel: cancelAutoVersion, schedule: scheduleAutoVersion },
  };
  const controller = useMemo(() => new CompileController(() => ctxRef.current), []);
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);

  useEffect(() => () => controller.dispose(), [controller]);
  useEffect(() => controller.reset({ rootChanged: true }), [controller, ctx.root]);
  useEffect(() => controller.buffersChanged(), [controller, ctx.dirtyPaths.length]);

  useBackgroundCompile(controller, () => ctxRef.current.root);

  const raw = state.error ?? state.pdf?.result.log ?? '';
  const summary = useMemo(() => summarizeIssues(parseCompileLog(raw)), [raw]);
  return { controller, state, summary, raw };
}
