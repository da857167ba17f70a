// The works several of the user's papers cite, over the library or one collection, as a list or
// as a network. It takes the Library table's place while open.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { List, Network, RefreshCw } from 'lucide-react';
import { AnimatedDots, Button, EmptyState, SegmentedControl, useToast } from '../../kit';
import type { CitedWork, Paper } from '../model';
import { SELECT_PAPER_EVENT } from '../section/libraryEvents';
import { CitationRow } from './CitationRow';
import { useCommonCitations } from './commonCitations';
import { citationTitle, toCitedWork, type CommonCitation } from './format';
import './citations.css';

const CitationNetwork = lazy(() => import('../network/CitationNetwork'));

export interface CommonCitationsViewProps {
  /** The collection the view is scoped to, or null for the whole library. */
  scope: string | null;
  onScopeChange: (scope: string | null) => void;
  collections: readonly string[];
  memberIdsOf: (name: string) => string[];
  /** The library list; a new list (a reload) asks again. */
  papers: readonly Paper[];
  /** Saves a cited work into the library (and reloads it); rejects when the save failed. */
  saveCitedWork: (work: CitedWork) => Promise<void>;
  onClose: () => void;
}

type ViewMode = 'list' | 'network';
const MODES = [
  { v: 'list', label: 'List', Icon: List },
  { v: 'network', label: 'Network', Icon: Network },
] as const;

export function CommonCitationsView(props: CommonCitationsViewProps) {
  const { scope, collections, memberIdsOf, papers, saveCitedWork, onClose } = props;
  const { citations, loading, error, ran, run } = useCommonCitations();
  const { notifyError } = useToast();
  const [mode, setMode] = useState<ViewMode>('list');
  const [savedKeys, setSavedKeys] = useState<ReadonlySet<string>>(new Set());
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());

  // Compared by content: a membership change that leaves the scope's ids alone asks nothing new.
  const idsKey = scope === null ? null : JSON.stringify(memberIdsOf(scope));
  const ids = useMemo<string[] | null>(() => (idsKey === null ? null : (JSON.parse(idsKey) as string[])), [idsKey]);
  const scopedCount = useMemo(() => {
    if (ids === null) return 0;
    const inLibrary = new Set(papers.map((p) => p.id));
    return ids.filter((id) => inLibrary.has(id)).length;
  }, [ids, papers]);

  useEffect(() => {
    void run(ids);
  }, [run, ids, papers]);

  const save = useCallback(
    async (citation: CommonCitation) => {
      const key = citation.key;
      setSavedKeys((keys) => new Set(keys).add(key));
      try {
        await saveCitedWork(toCitedWork(citation));
      } catch (e) {
        // The mark promised something that did not happen: take it back and say why.
        setSavedKeys((keys) => {
          const next = new Set(keys);
          next.delete(key);
          return next;
        });
        notifyError(e, `Couldn't save “${citationTitle(citation)}” to library`);
      }
    },
    [saveCitedWork, notifyError],
  );

  const openPaper = useCallback(
    (id: string) => {
      onClose();
      window.dispatchEvent(new CustomEvent(SELECT_PAPER_EVENT, { detail: { id } }));
    },
    [onClose],
  );

  const toggle = useCallback((key: string) => {
    setExpanded((keys) => {
      const next = new Set(keys);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  }, []);

  const quoted = scope === null ? '' : `"${scope}"`;
  // The network appears once a request has answered; a refresh while it shows keeps it (and its
  // layout, pan and zoom) in place rather than tearing it down for the loading text.
  const networkShown = useRef(false);
  const showNetwork = mode === 'network' && !error && citations.length > 0 && (!loading || networkShown.current);
  networkShown.current = showNetwork;
  return (
    <section className="cc-view" aria-label="Common citations">
      <header className="cc-header">
        <div className="cc-header-row">
          <h2 className="cc-title">
            <Network size={15} aria-hidden /> Common citations
            {scope !== null && <span className="cc-title-scope"> · in {quoted}</span>}
          </h2>
          <div className="cc-controls">
            {collections.length > 0 && (
              <select
                className="cc-scope"
                aria-label="Common citations scope"
                value={scope ?? ''}
                onChange={(e) => props.onScopeChange(e.target.value === '' ? null : e.target.value)}
              >
                <option value="">All references</option>
                {collections.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            )}
            <SegmentedControl value={mode} onChange={setMode} options={MODES} />
            <Button size="sm" variant="secondary" disabled={loading} onClick={() => void run(ids)}>
              <RefreshCw size={13} className={loading ? 'cc-spin' : undefined} aria-hidden /> Refresh
            </Button>
          </div>
        </div>
        <p className="cc-description">
          {scope === null
            ? 'Works cited by two or more of your saved papers - the shared foundations worth importing.'
            : `Works cited by two or more papers in ${quoted} (${scopedCount} papers) - this topic's shared foundations.`}
        </p>
      </header>
      {showNetwork ? (
        <Suspense fallback={null}>
          <CitationNetwork citations={citations} savedKeys={savedKeys} onOpenPaper={openPaper} onSaveCited={(c) => void save(c)} />
        </Suspense>
      ) : (
        <div className="cc-body">
          {loading && (
            <div className="cc-loading">
              Grouping your papers' citations
              <AnimatedDots />
            </div>
          )}
          {error && <div className="cc-error">{error}</div>}
          {ran && !loading && !error && citations.length === 0 && (
            <EmptyState
              title={scope === null ? 'No common citations yet' : `No common citations in ${quoted} yet`}
              body={
                scope !== null && scopedCount < 2
                  ? 'This collection needs at least two papers before they can share citations.'
                  : 'Open two or more papers cited references section first. Works they cite in common will show up here.'
              }
            />
          )}
          {mode === 'list' && (
            <ul className="cc-list">
              {citations.map((c) => (
                <CitationRow
                  key={c.key}
                  citation={c}
                  saved={c.in_local_library === true || savedKeys.has(c.key)}
                  expanded={expanded.has(c.key)}
                  onSave={(x) => void save(x)}
                  onToggle={toggle}
                />
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}
