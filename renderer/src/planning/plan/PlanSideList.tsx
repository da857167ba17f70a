import { useMemo, useState } from 'react';
import { Plus, X } from 'lucide-react';
import { DeadlineBadge, SidePanel, SidePanelRow } from '../../kit';
import { NewManuscriptDialog } from '../dialogs/NewManuscriptDialog';
import { daysUntilDeadline, sortByDays } from '../model/dates';
import type { Manuscript } from '../model';

interface PlanSideListProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  manuscripts: Manuscript[];
  now: Date;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onOpen: (manuscript: Manuscript) => void;
  onRemove: (manuscript: Manuscript) => void;
  onNewManuscript: (name: string, location?: string) => void;
}

/** Every manuscript, soonest deadline first. */
export function PlanSideList({ open, onOpenChange, manuscripts, now, selectedId, onSelect, onOpen, onRemove, onNewManuscript }: PlanSideListProps) {
  const [dialog, setDialog] = useState(false);
  const rows = useMemo(() => sortByDays(manuscripts.map((m) => ({ m, days: daysUntilDeadline(m.deadline, now) })), (r) => r.days), [manuscripts, now]);
  return (
    <SidePanel
      side="left"
      open={open}
      onOpenChange={onOpenChange}
      header="Plan"
      footer={
        <SidePanelRow.FooterAction icon={<Plus size={14} />} onClick={() => setDialog(true)}>
          New manuscript
        </SidePanelRow.FooterAction>
      }
    >
      <SidePanelRow.Body>
        {rows.length === 0 && <SidePanelRow.Empty>No manuscripts yet</SidePanelRow.Empty>}
        <div role="listbox" aria-label="Manuscripts">
        {rows.map(({ m, days }) => (
          <div
            key={m.id}
            role="option"
            tabIndex={0}
            aria-selected={m.id === selectedId}
            className="planning-side-row"
            title="Double-click to open in Workspace"
            onClick={() => onSelect(m.id)}
            onDoubleClick={() => onOpen(m)}
            onKeyDown={(e) => {
              if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
                e.preventDefault();
                onSelect(m.id);
              }
            }}
          >
            <span className="planning-side-title">{m.title || 'Untitled manuscript'}</span>
            {days !== undefined && (
              <span className="planning-side-badge">
                <DeadlineBadge days={days} />
              </span>
            )}
            <button
              type="button"
              className="kit-icon-button planning-side-remove"
              title="Remove from Plan"
              aria-label="Remove from Plan"
              onClick={(e) => {
                e.stopPropagation();
                onRemove(m);
              }}
              onDoubleClick={(e) => e.stopPropagation()}
            >
              <X size={12} />
            </button>
          </div>
        ))}
        </div>
      </SidePanelRow.Body>
      {dialog && (
        <NewManuscriptDialog
          onClose={() => setDialog(false)}
          onCreate={(name, location) => {
            setDialog(false);
            onNewManuscript(name, location);
          }}
        />
      )}
    </SidePanel>
  );
}
