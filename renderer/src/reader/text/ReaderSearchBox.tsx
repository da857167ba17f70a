import { ChevronDown, ChevronUp, X } from 'lucide-react';
import { AnimatedDots, SearchField } from '../../kit';
import type { DocumentSearch } from './useDocumentSearch';

/** The find box of the reader's toolbar. */
export function ReaderSearchBox({ search, disabled = false }: { search: DocumentSearch; disabled?: boolean }) {
  const { query, setQuery, busy, error, matchCount, activeIndex, next, prev } = search;
  const searching = query.trim() !== '';
  return (
    <SearchField
      className="reader-search"
      value={query}
      onChange={setQuery}
      placeholder="Search"
      inputProps={{
        'aria-label': 'Search in document',
        disabled,
        onKeyDown: (e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (e.shiftKey) prev();
            else next();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            setQuery('');
          }
        },
      }}
      trailing={
        searching ? (
          <span className="reader-search-tools">
            {error ? (
              <span className="reader-search-count" role="alert" title={error}>
                Search failed
              </span>
            ) : (
              <span className="reader-search-count" aria-live="polite">
                {busy ? <AnimatedDots /> : matchCount > 0 ? `${activeIndex + 1}/${matchCount}` : '0/0'}
              </span>
            )}
            <button type="button" className="kit-icon-button" aria-label="Previous match" title="Previous match" disabled={matchCount === 0} onClick={prev}>
              <ChevronUp size={13} />
            </button>
            <button type="button" className="kit-icon-button" aria-label="Next match" title="Next match" disabled={matchCount === 0} onClick={next}>
              <ChevronDown size={13} />
            </button>
            <button type="button" className="kit-icon-button" aria-label="Clear search" title="Clear search" onClick={() => setQuery('')}>
              <X size={13} />
            </button>
          </span>
        ) : undefined
      }
    />
  );
}
