import { useMemo, useState } from 'react';
import { Landmark, Sparkles } from 'lucide-react';
import { DeadlineBadge, EmptyState } from '../../kit';
import { DeadlineButton } from '../deadline';
import { daysUntilDeadline, sortByDays } from '../model/dates';
import { manuscriptStatusStore, statusColor, statusLabel, useStatusCategories, type Manuscript } from '../model';
import { StatusPill } from '../status';
import { VenuePopover } from './VenuePopover';

export interface PlanTableHandlers {
  onOpen: (manuscript: Manuscript) => void;
  onSetStatus: (id: string, status: string) => void;
  onSetDeadline: (id: string, date: string) => void;
  onClearDeadline: (id: string) => void;
  onClearVenue: (id: string) => void;
  onSetVenueByAI: (manuscript: Manuscript) => void;
  onNavVenues: (name?: string) => void;
}

/** The table's rows: soonest deadline first, those without one last, ties in list order. */
export function planRows(manuscripts: readonly Manuscript[], now: Date | number, categories = manuscriptStatusStore.getCategories()) {
  const rows = manuscripts.map((m) => ({
    id: m.id,
    title: m.title,
    status: m.status,
    days: daysUntilDeadline(m.deadline, now),
    deadline: m.deadline,
    statusLabel: statusLabel(m.status, categories),
    statusColor: statusColor(m.status, categories),
    venueName: m.venue?.name,
    venueId: m.venue?.id,
    manuscript: m,
  }));
  return sortByDays(rows, (r) => r.days);
}

export function PlanTable({ manuscripts, filtered, handlers }: { manuscripts: Manuscript[]; filtered: boolean; handlers: PlanTableHandlers }) {
  const { categories } = useStatusCategories(manuscriptStatusStore);
  const rows = useMemo(() => planRows(manuscripts, Date.now(), categories), [manuscripts, categories]);
  const [popover, setPopover] = useState<{ id: string; venue: { id?: string; name: string }; x: number; y: number } | null>(null);
  return (
    <div className="plan-table" role="table" aria-label="Manuscripts">
      <div className="plan-row plan-head" role="row">
        <span role="columnheader">Manuscript</span>
        <span role="columnheader">Venue</span>
        <span role="columnheader">Deadline</span>
        <span role="columnheader">Status</span>
      </div>
      {rows.map((row) => (
        <div key={row.id} className="plan-row" role="row" title="Double-click to open in Workspace" onDoubleClick={() => handlers.onOpen(row.manuscript)}>
          <span role="cell" className="plan-title">
            {row.title || 'Untitled manuscript'}
          </span>
          <span role="cell" className="plan-venue">
            {row.venueName ? (
              <button
                type="button"
                className="plan-venue-button"
                title="View venue"
                onDoubleClick={(e) => e.stopPropagation()}
                onClick={(e) => setPopover({ id: row.id, venue: { id: row.venueId, name: row.venueName! }, x: e.clientX, y: e.clientY })}
              >
                <span className="plan-venue-name">{row.venueName}</span>
              </button>
            ) : (
              <>
                <button type="button" className="plan-venue-button deadline-faint" onDoubleClick={(e) => e.stopPropagation()} onClick={() => handlers.onNavVenues()}>
                  <Landmark size={12} /> Set venue
                </button>
                <button
                  type="button"
                  className="kit-icon-button"
                  title="Set venue by AI"
                  aria-label="Set venue by AI"
                  onDoubleClick={(e) => e.stopPropagation()}
                  onClick={() => handlers.onSetVenueByAI(row.manuscript)}
                >
                  <Sparkles size={12} />
                </button>
              </>
            )}
          </span>
          <span role="cell">
            <DeadlineButton
              deadline={row.deadline}
              title={row.deadline ? 'Change deadline' : 'Set a deadline'}
              onSet={(date) => handlers.onSetDeadline(row.id, date)}
              onClear={() => handlers.onClearDeadline(row.id)}
            >
              {row.days !== undefined ? <DeadlineBadge days={row.days} /> : <span className="deadline-faint">Set deadline</span>}
            </DeadlineButton>
          </span>
          <span role="cell" onDoubleClick={(e) => e.stopPropagation()}>
            <StatusPill status={row.status} onChange={(status) => handlers.onSetStatus(row.id, status)} />
          </span>
        </div>
      ))}
      {rows.length === 0 && filtered && <EmptyState title="Nothing in this filter." />}
      {popover && (
        <VenuePopover
          venue={popover.venue}
          point={{ x: popover.x, y: popover.y }}
          onClose={() => setPopover(null)}
          onChangeVenue={() => handlers.onNavVenues()}
          onSeeDetails={() => handlers.onNavVenues(popover.venue.name)}
          onClearVenue={() => handlers.onClearVenue(popover.id)}
        />
      )}
    </div>
  );
}
