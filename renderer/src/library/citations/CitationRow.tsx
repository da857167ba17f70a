import { ExternalLink } from 'lucide-react';
import { Button } from '../../kit';
import { citationLink, citationMeta, citationTitle, type CommonCitation } from './format';

const SHOWN_TITLES = 3;

interface CitationRowProps {
  citation: CommonCitation;
  saved: boolean;
  expanded: boolean;
  onSave: (citation: CommonCitation) => void;
  onToggle: (key: string) => void;
}

/** One shared work: what it is, who of the user's papers cite it, and saving it. */
export function CitationRow({ citation, saved, expanded, onSave, onToggle }: CitationRowProps) {
  const title = citationTitle(citation);
  const meta = citationMeta(citation);
  const link = citationLink(citation);
  const count = Array.isArray(citation.citing_paper_ids) ? citation.citing_paper_ids.length : 0;
  const titles = (Array.isArray(citation.citing_paper_titles) ? citation.citing_paper_titles : []).filter(
    (t): t is string => typeof t === 'string' && t.trim() !== '',
  );
  const more = titles.length - SHOWN_TITLES;
  return (
    <li className="cc-row">
      <div className="cc-row-head">
        <span className="cc-row-title" title={title}>
          {title}
        </span>
        {saved ? (
          <span className="cc-row-saved">in library ✓</span>
        ) : (
          <Button size="sm" variant="secondary" onClick={() => onSave(citation)}>
            + Save
          </Button>
        )}
      </div>
      {(meta.length > 0 || link) && (
        <div className="cc-row-meta">
          {meta.join(' · ')}
          {link && (
            <a className="cc-row-link" href={link.href} title={link.title} target="_blank" rel="noreferrer noopener">
              {link.label} <ExternalLink size={11} aria-hidden />
            </a>
          )}
        </div>
      )}
      <span className="cc-row-badge">cited by {count} of your papers</span>
      {titles.length > 0 && (
        <ul className="cc-row-citing">
          {(expanded ? titles : titles.slice(0, SHOWN_TITLES)).map((t, i) => (
            <li key={i}>{t}</li>
          ))}
          {more > 0 && (
            <li>
              <button type="button" className="cc-row-more" onClick={() => onToggle(citation.key)}>
                {expanded ? 'Show less' : `+${more} more`}
              </button>
            </li>
          )}
        </ul>
      )}
    </li>
  );
}
