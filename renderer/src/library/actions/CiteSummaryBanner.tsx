import { X } from 'lucide-react';
import type { CiteSummary } from './cite';

/** The outcome of the latest cite, above the table, until dismissed. */
export function CiteSummaryBanner({ summary, onDismiss }: { summary: CiteSummary; onDismiss: () => void }) {
  return (
    <div className={`lib-cite-banner${summary.error ? ' lib-error' : ' lib-muted'}`} role="status">
      <span>{summary.text}</span>
      <button type="button" className="lib-icon-button" aria-label="Dismiss cite summary" onClick={onDismiss}>
        <X size={12} />
      </button>
    </div>
  );
}
