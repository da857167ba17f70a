import { useMemo, useState } from 'react';
import { Plus, X } from 'lucide-react';
import { DeadlineBadge, SidePanel, SidePanelRow, WindowedList } from '../../kit';
import { NewManuscriptDialog } from '../dialogs/NewManuscriptDialog';
import { daysUntilDeadline, sortByDays } from '../model/dates';
import type { Manuscript } from '../model';

/** A row's height before it is measured (its minimum height). */
const ROW_ESTIMATE = 30;
const rowKey = ({ m }: { m: Manuscript }) => m.id;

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

/** Every manuscript, soonest deadline first; only the rows near the view are in the page. */
export function PlanSideList({ open, onOpenChange, manuscripts, now, selectedId, onSelect, onOpen, onRemove, onNewManuscript }: PlanSideListProps) {
  const [dialog, setDialog] = useState(false);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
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
      <SidePanelRow.Body ref={setScroller}>
        {rows.length === 0 && <SidePanelRow.Empty>No manuscripts yet</SidePanelRow.Empty>}
        <WindowedList items={rows} itemKey={rowKey} scroller={scroller} estimate={ROW_ESTIMATE} selectedKey={selectedId} role="listbox" aria-label="Manuscripts">
          {({ m, days }, index) => (
            <div
              role="option"
              tabIndex={0}
              aria-selected={m.id === selectedId}
              // Only the rows near the view are in the page: each tells its place among all.
              aria-setsize={rows.length}
              aria-posinset={index + 1}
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
          )}
        </WindowedList>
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
