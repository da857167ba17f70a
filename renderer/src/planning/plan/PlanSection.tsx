import { useCallback, useMemo, useState } from 'react';
import { AnimatedDots, EmptyState, SectionLayout, useConfirm, useSectionPanels } from '../../kit';
import { ActivityHeatmap } from '../activity/ActivityHeatmap';
import type { ActivityDay } from '../activity/activityModel';
import { manuscriptStatusStore, useStatusCategories, type Manuscript } from '../model';
import { SectionAgentPanel, type PlanningAgentSlot } from '../shared/SectionAgentPanel';
import { CategoryManager, ScopeChips } from '../status';
import { PlanSideList } from './PlanSideList';
import { PlanTable, type PlanTableHandlers } from './PlanTable';
import './plan.css';

export interface PlanSectionProps extends Omit<PlanTableHandlers, 'onOpen'> {
  active: boolean;
  manuscripts: Manuscript[];
  activity: ActivityDay[];
  loading: boolean;
  error: string | null;
  onNewManuscript: (name: string, location?: string) => void;
  onOpenInWorkspace: (manuscript: Manuscript) => void;
  /** The frame's guarded removal: it asks about unsaved edits before the workspace goes. */
  onRemoveManuscript: (manuscript: Manuscript) => void;
  agent?: PlanningAgentSlot;
}

/** The Plan: manuscripts by deadline, the activity grid, status filters and the table. */
export function PlanSection(props: PlanSectionProps) {
  const { active, manuscripts, activity, loading, error, onOpenInWorkspace, onRemoveManuscript, onSetStatus, agent } = props;
  const panels = useSectionPanels({ enabled: active });
  const { categories } = useStatusCategories(manuscriptStatusStore);
  const [scope, setScope] = useState('all');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [now] = useState(() => new Date());
  const { confirm, confirmDialog } = useConfirm();

  // A chosen category that was deleted falls back to All.
  const effectiveScope = scope === 'all' || categories.some((c) => c.id === scope) ? scope : 'all';
  if (effectiveScope !== scope) setScope('all');
  const shown = useMemo(() => (effectiveScope === 'all' ? manuscripts : manuscripts.filter((m) => m.status === effectiveScope)), [manuscripts, effectiveScope]);
  const selected = manuscripts.find((m) => m.id === selectedId) ?? null;

  const remove = useCallback(
    async (manuscript: Manuscript) => {
      const ok = await confirm({ title: 'Remove this manuscript from the Plan?', body: 'The folder on disk is not deleted.', confirmLabel: 'Remove', danger: true });
      if (ok) onRemoveManuscript(manuscript);
    },
    [confirm, onRemoveManuscript],
  );

  const chips = [{ label: 'All', value: 'all', count: manuscripts.length }, ...categories.map((c) => ({ label: c.label, value: c.id, count: manuscripts.filter((m) => m.status === c.id).length }))];
  const viewContext = {
    surface: 'plan',
    currentManuscript: selected
      ? { id: selected.id, title: selected.title, root: selected.root ?? null, status: selected.status, venue: selected.venue?.name ?? null, deadline: selected.deadline ?? null }
      : null,
  };

  let center;
  if (error) center = <EmptyState variant="fill" title="Couldn’t load your manuscripts." body={error} />;
  else if (loading && manuscripts.length === 0)
    center = (
      <EmptyState
        variant="fill"
        title={
          <>
            Loading your manuscripts…
            <AnimatedDots />
          </>
        }
      />
    );
  else if (manuscripts.length === 0)
    center = (
      <EmptyState
        variant="fill"
        title="No manuscripts yet"
        body={
          <>
            Add one with the <strong>+</strong> in the sidebar — start a new manuscript, open a folder, or connect via SSH.
          </>
        }
      />
    );
  else
    center = (
      <div className="planning-center">
        <ActivityHeatmap manuscripts={shown} activity={activity} />
        <ScopeChips
          options={chips}
          active={effectiveScope}
          onSelect={setScope}
          trailing={
            <CategoryManager
              store={manuscriptStatusStore}
              count={(id) => manuscripts.filter((m) => m.status === id).length}
              onReassign={(from, to) => manuscripts.filter((m) => m.status === from).forEach((m) => onSetStatus(m.id, to))}
            />
          }
        />
        <PlanTable manuscripts={shown} filtered={effectiveScope !== 'all'} handlers={{ ...props, onOpen: onOpenInWorkspace }} />
      </div>
    );

  return (
    <>
      <SectionLayout
        className="section-view section-plan"
        left={
          <PlanSideList
            open={panels.leftOpen}
            onOpenChange={panels.setLeftOpen}
            manuscripts={manuscripts}
            now={now}
            selectedId={selected?.id ?? null}
            onSelect={setSelectedId}
            onOpen={onOpenInWorkspace}
            onRemove={(m) => void remove(m)}
            onNewManuscript={props.onNewManuscript}
          />
        }
        center={
          <div className="section-center" data-section="plan">
            {center}
          </div>
        }
        right={<SectionAgentPanel page="plan" viewContext={viewContext} agent={agent} panels={panels} />}
      />
      {confirmDialog}
    </>
  );
}
