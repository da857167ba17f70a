import { memo } from 'react';
import { ExternalLink, Star, Target } from 'lucide-react';
import { DeadlineBadge } from '../../kit';
import { daysUntilDeadline } from '../model/dates';
import { safeHomepage, type Venue } from './venueModel';

const PAGE_LABEL: Record<Venue['type'], string> = { Journal: 'Journal page', Conference: 'Conference page', 'Special issue': 'Venue page' };

interface VenueCardProps {
  venue: Venue;
  tracked: boolean;
  canTarget: boolean;
  onToggleTrack: (venue: Venue) => void;
  onTarget: (venue: Venue, point: { x: number; y: number }) => void;
}

/** One venue: type, fields, metrics, deadline with the days left today, and its actions. */
export const VenueCard = memo(function VenueCard({ venue, tracked, canTarget, onToggleTrack, onTarget }: VenueCardProps) {
  const days = venue.deadline ? daysUntilDeadline(venue.deadline, Date.now()) : undefined;
  const homepage = safeHomepage(venue.homepage);
  const metrics = venue.sjr !== undefined || venue.quartile !== null || venue.hIndex !== undefined;
  return (
    <article className="venue-card" aria-label={venue.name}>
      <div className="venue-card-head">
        <span className="venue-card-name">{venue.name}</span>
        <span className="planning-chip">{venue.type}</span>
      </div>
      {venue.field && <div className="venue-card-field">{venue.field}</div>}
      {(metrics || venue.deadline) && (
        <div className="venue-card-metrics">
          {venue.sjr !== undefined && <span>SJR {venue.sjr.toFixed(3)}</span>}
          {venue.quartile && <span className="venue-quartile">{venue.quartile}</span>}
          {venue.hIndex !== undefined && <span>H-index {venue.hIndex}</span>}
          {venue.deadline && (
            <span className="venue-card-deadline">
              {venue.deadline}
              {days !== undefined && <DeadlineBadge days={days} />}
            </span>
          )}
        </div>
      )}
      <div className="venue-card-actions">
        <button type="button" className={`kit-button kit-button-sm ${tracked ? 'kit-button-secondary venue-star-on' : 'kit-button-ghost'}`} aria-pressed={tracked} onClick={() => onToggleTrack(venue)}>
          <Star size={12} fill={tracked ? 'currentColor' : 'none'} />
          {tracked ? 'Tracked' : 'Track'}
        </button>
        {canTarget && (
          <button type="button" className="kit-button kit-button-ghost kit-button-sm" onClick={(e) => onTarget(venue, { x: e.clientX, y: e.clientY })}>
            <Target size={12} />
            Set as target
          </button>
        )}
        {homepage && (
          <a className="kit-button kit-button-ghost kit-button-sm" href={homepage} target="_blank" rel="noreferrer noopener">
            <ExternalLink size={12} />
            {PAGE_LABEL[venue.type]}
          </a>
        )}
      </div>
    </article>
  );
});
