import { Star } from 'lucide-react';
import { AnimatedDots, Popover } from '../../kit';
import { useTrackedVenues } from '../venues/trackedVenues';
import { useVenueMatch } from '../venues/useVenues';

interface VenuePopoverProps {
  venue: { id?: string; name: string };
  point: { x: number; y: number };
  onClose: () => void;
  onChangeVenue: () => void;
  onSeeDetails: () => void;
  onClearVenue?: () => void;
}

/** A manuscript's venue at a glance: its catalogue match, metrics and the track star. */
export function VenuePopover({ venue, point, onClose, onChangeVenue, onSeeDetails, onClearVenue }: VenuePopoverProps) {
  const { match, loading, error } = useVenueMatch(venue);
  const tracked = useTrackedVenues();
  const isTracked = match ? tracked.has(match.id) : false;
  return (
    <div onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
      <Popover onClose={onClose} closeOnEscape point={point} width={280} estHeight={150} padding="sm" role="dialog" aria-label={`Venue: ${venue.name}`}>
        <div className="venue-pop-head">
          <div className="venue-pop-name">{venue.name}</div>
          {match && (
            <button
              type="button"
              className={`kit-icon-button${isTracked ? ' venue-star-on' : ''}`}
              aria-label={isTracked ? 'Untrack venue' : 'Track venue'}
              title={isTracked ? 'Tracked — click to untrack' : 'Track'}
              aria-pressed={isTracked}
              onClick={() => tracked.toggle(match)}
            >
              <Star size={14} fill={isTracked ? 'currentColor' : 'none'} />
            </button>
          )}
        </div>
        <div className="venue-pop-meta">
          {match && <span className="planning-chip">{match.type}</span>}
          {match?.hIndex !== undefined && <span>H-index {match.hIndex}</span>}
          {!match && loading && (
            <span className="planning-muted">
              Searching
              <AnimatedDots />
            </span>
          )}
          {!match && !loading && error && <span className="planning-error">{error}</span>}
        </div>
        <div className="venue-pop-foot">
          <button type="button" className="planning-link" onClick={() => (onClose(), onChangeVenue())}>
            Change venue
          </button>
          {onClearVenue && (
            <button type="button" className="planning-link" onClick={() => (onClose(), onClearVenue())}>
              Clear venue
            </button>
          )}
          <span className="planning-bar-spacer" />
          <button type="button" className="planning-link" onClick={() => (onClose(), onSeeDetails())}>
            See details
          </button>
        </div>
      </Popover>
    </div>
  );
}
