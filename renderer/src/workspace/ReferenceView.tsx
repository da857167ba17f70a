export interface ReferenceDoc {
  id: string;
  title?: string;
  authors?: string;
  year?: number | string;
  venue?: string;
  abstract?: string;
}

/** A reference tab's title: the first author, "et al." for several, and the year. */
export function referenceTabTitle(doc: ReferenceDoc): string {
  const authors = doc.authors ?? '';
  const first = authors.split(',')[0].trim();
  return `${first}${authors.includes(',') ? ' et al.' : ''} (${doc.year ?? ''})`;
}

/** A paper shown in the workspace: its record, without the full text. */
export function ReferenceView({ title, doc }: { title: string; doc: ReferenceDoc }) {
  return (
    <div className="ws-reference">
      <div className="ws-pane-header">{title}</div>
      <h2>{doc.title}</h2>
      <div className="ws-dim">
        {doc.authors}
        {doc.year ? ` · ${doc.year}` : ''}
        {doc.venue ? ` · ${doc.venue}` : ''}
      </div>
      <p className="ws-abstract">{doc.abstract || 'No abstract available for this reference.'}</p>
      <p className="ws-dim">Full-text PDF isn't available for this reference yet.</p>
    </div>
  );
}
