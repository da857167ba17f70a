// What the frame hands the planning sections: the manuscripts' operations with every failure
// reported, the venue seed, the venue finder's manuscript and the activity of the Plan.
import { useCallback, useMemo, useRef, useState } from 'react';
import { useToast } from '../kit';
import { useManuscriptActivity, type PlanSectionProps, type VenuesSectionProps } from '../planning';
import type { Manuscript, useManuscripts } from '../planning/model';

type Manuscripts = ReturnType<typeof useManuscripts>;

interface ShellActions {
  nav: (section: 'venues') => void;
  openManuscript: (manuscript: Manuscript) => void;
  removeManuscript: (manuscript: Manuscript) => Promise<void>;
  createManuscript: (name: string, location?: string) => Promise<void>;
}

export interface PlanningShell {
  plan: Omit<PlanSectionProps, 'active' | 'agent'>;
  venues: Omit<VenuesSectionProps, 'active' | 'agent' | 'unavailable'>;
  finder: Manuscript | null;
  closeFinder: () => void;
}

export function usePlanningShell(ms: Manuscripts, actions: ShellActions, planVisible: boolean): PlanningShell {
  const { notifyError } = useToast();
  const [seed, setSeed] = useState<{ q: string; n: number } | null>(null);
  const [finder, setFinder] = useState<Manuscript | null>(null);
  const activity = useManuscriptActivity(ms.manuscripts, { enabled: planVisible });
  const latest = useRef(actions);
  latest.current = actions;

  const report = useCallback(
    (what: string) => (error: unknown) => {
      notifyError(error, what);
    },
    [notifyError],
  );
  const { setStatus, setDeadline, clearDeadline, clearVenue, linkVenue } = ms;

  const plan = useMemo<PlanningShell['plan']>(
    () => ({
      manuscripts: ms.manuscripts,
      activity,
      loading: ms.loading,
      error: ms.error,
      onNewManuscript: (name, location) => void latest.current.createManuscript(name, location),
      onOpenInWorkspace: (m) => latest.current.openManuscript(m),
      onNavVenues: (name) => {
        if (name) setSeed((s) => ({ q: name, n: (s?.n ?? 0) + 1 }));
        latest.current.nav('venues');
      },
      onSetStatus: (id, status) => void setStatus(id, status).catch(report("Couldn't change the status")),
      onSetDeadline: (id, date) => void setDeadline(id, date).catch(report("Couldn't set the deadline")),
      onClearDeadline: (id) => void clearDeadline(id).catch(report("Couldn't clear the deadline")),
      onClearVenue: (id) => void clearVenue(id).catch(report("Couldn't clear the venue")),
      onSetVenueByAI: (m) => setFinder(m),
      onRemoveManuscript: (m) => void latest.current.removeManuscript(m),
    }),
    [ms.manuscripts, ms.loading, ms.error, activity, setStatus, setDeadline, clearDeadline, clearVenue, report],
  );

  const venues = useMemo<PlanningShell['venues']>(
    () => ({
      projects: ms.manuscripts.map((m) => ({ id: m.id, title: m.title, venue: m.venue?.name, root: m.root })),
      // No deadline goes along: the manuscript keeps its own.
      onLinkVenue: (name, id, venue) => linkVenue(id, { id: venue?.id ?? null, name }),
      onClearVenue: (id) => clearVenue(id),
      seedQuery: seed,
    }),
    [ms.manuscripts, linkVenue, clearVenue, seed],
  );

  return { plan, venues, finder, closeFinder: useCallback(() => setFinder(null), []) };
}
