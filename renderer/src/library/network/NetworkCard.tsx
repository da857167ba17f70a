import { ExternalLink } from 'lucide-react';
import { Button } from '../../kit';
import { citationLink, citationMeta, citationTitle, type CommonCitation } from '../citations/format';
import type { NetworkNode } from './graph';

interface NetworkCardProps {
  node: NetworkNode;
  savedKeys: ReadonlySet<string>;
  onOpenPaper: (paperId: string) => void;
  onSaveCited: (citation: CommonCitation) => void;
  onDismiss: () => void;
}

/** What the selected node is, with what can be done with it. */
export function NetworkCard({ node, savedKeys, onOpenPaper, onSaveCited, onDismiss }: NetworkCardProps) {
  const citation = node.citation;
  const detail = citation ? [...citationMeta(citation), `cited by ${node.degree} of yours`].join(' · ') : 'In your library';
  const link = citation ? citationLink(citation) : null;
  const saved = citation !== undefined && (node.inLibrary === true || savedKeys.has(citation.key));
  return (
    <div className="cn-card" role="dialog" aria-label={node.label}>
      <div className="cn-card-title">{node.label}</div>
      <div className="cn-card-detail">{detail}</div>
      <div className="cn-card-actions">
        {node.kind === 'paper' && (
          <Button size="sm" variant="secondary" onClick={() => onOpenPaper(node.id)}>
            Show in library
          </Button>
        )}
        {citation && saved && <span className="cn-card-saved">in library ✓</span>}
        {citation && !saved && (
          <Button size="sm" disabled={citationTitle(citation) === ''} onClick={() => onSaveCited(citation)}>
            + Save to library
          </Button>
        )}
        {link && (
          <a className="cn-card-link" href={link.href} title={link.title} target="_blank" rel="noreferrer noopener">
            {link.label} <ExternalLink size={11} aria-hidden />
          </a>
        )}
        <Button size="sm" variant="ghost" onClick={onDismiss}>
          Dismiss
        </Button>
      </div>
    </div>
  );
}
