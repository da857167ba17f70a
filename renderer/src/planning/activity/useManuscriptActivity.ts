import { useEffect, useMemo, useRef, useState } from 'react';
import { oskel, readStoredJson } from '../../bridge';
import type { ActivityDay } from './activityModel';
import { createActivityGatherer, type ActivityGatherer } from './gatherActivity';

export const AI_ACTIVITY_KEY = 'kivo.ai.activity.v1';
export const AI_ACTIVITY_CHANGED_EVENT = 'oskel:ai-activity-changed';
/** Reloads at once: a version was saved or restored, or an AI turn was logged. */
export const ACTIVITY_NOW_EVENTS = ['kivo:versions-changed', 'kivo:version-restored', AI_ACTIVITY_CHANGED_EVENT] as const;
/** Reloads 2 s after each: files were written (a save may be followed by a version). */
export const ACTIVITY_LATER_EVENTS = ['oskel:project-written', 'oskel:collab-flushed'] as const;
export const ACTIVITY_WRITE_DELAY_MS = 2000;

interface LoggedTurn {
  manuscriptId: string;
  date: string;
  createdAt?: string;
}

/** The AI activity log's entries that name a manuscript and a day. */
export function readAiActivityEntries(): LoggedTurn[] {
  const value = readStoredJson(AI_ACTIVITY_KEY);
  if (!Array.isArray(value)) return [];
  return value.filter(
    (e): e is LoggedTurn => typeof e === 'object' && e !== null && typeof e.manuscriptId === 'string' && typeof e.date === 'string' && (e.createdAt === undefined || typeof e.createdAt === 'string'),
  );
}

let shared: ActivityGatherer | null = null;
/** One gatherer for the page, so its cache of changed files outlives the Plan's remounts. */
export const activityGatherer = () =>
  (shared ??= createActivityGatherer({
    listVersions: oskel()?.project?.listVersions,
    versionDiff: oskel()?.project?.versionDiff,
    aiEntries: readAiActivityEntries,
  }));

/** Every manuscript's activity; gathered while enabled, the last result kept while not. */
export function useManuscriptActivity(manuscripts: ReadonlyArray<{ id: string; root?: string }>, { enabled }: { enabled: boolean }): ActivityDay[] {
  const [activity, setActivity] = useState<ActivityDay[]>([]);
  const [reloads, setReloads] = useState(0);
  const run = useRef(0);
  // Runs follow the set of (id, root) pairs, not each new list object.
  const pairs = useMemo(() => manuscripts.filter((m) => m.root).map((m) => `${m.id}\u0000${m.root}`).join('\n'), [manuscripts]);

  useEffect(() => {
    const now = () => setReloads((n) => n + 1);
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = () => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        now();
      }, ACTIVITY_WRITE_DELAY_MS);
      timers.add(timer);
    };
    for (const name of ACTIVITY_NOW_EVENTS) window.addEventListener(name, now);
    for (const name of ACTIVITY_LATER_EVENTS) window.addEventListener(name, later);
    return () => {
      for (const name of ACTIVITY_NOW_EVENTS) window.removeEventListener(name, now);
      for (const name of ACTIVITY_LATER_EVENTS) window.removeEventListener(name, later);
      timers.forEach(clearTimeout);
    };
  }, []);

  useEffect(() => {
    if (!enabled) return;
    const current = ++run.current;
    const list = pairs === '' ? [] : pairs.split('\n').map((p) => ({ id: p.split('\u0000')[0]!, root: p.split('\u0000')[1]! }));
    void activityGatherer()
      .gather(list)
      .then((days) => {
        if (current === run.current) setActivity(days);
      });
  }, [enabled, pairs, reloads]);

  useEffect(
    () => () => {
      run.current++;
    },
    [],
  );
  return activity;
}
