import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Check, FileText, Loader2, Minus, Plus, Quote, RefreshCw } from 'lucide-react';
import { oskel, useEngineClient, type EngineClient } from '../../bridge';
import { Tooltip, useToast } from '../../kit';
import { syncBibliography, useDoiField, useImportQueue, useOpenPaperPdf, useReloadOnImport } from '../../library';
import { paperMatchesQuery, usePapers, type Paper } from '../../library/model';
import './referencesPanel.css';

export interface BibliographyEntry {
  paperId: string;
  title: string;
  year: number | null;
  citekey: string | null;
}

interface EvidenceReply {
  papers?: { paper?: { paper_id: string; title?: string | null; year?: number | null; citekey?: string | null } }[];
}

interface Suggestion {
  paper_id: string;
  citekey?: string | null;
  title?: string | null;
  why?: string | null;
  strength?: string | null;
}

// Bibliographies per engine client and manuscript, kept across remounts of the panel.
const bibliographyCache = new WeakMap<EngineClient, Map<string, BibliographyEntry[]>>();

const toEntries = (reply: EvidenceReply): BibliographyEntry[] =>
  (reply?.papers ?? [])
    .map((item) => item.paper)
    .filter((p): p is NonNullable<typeof p> => Boolean(p?.paper_id))
    .map((p) => ({ paperId: p.paper_id, title: p.title ?? '', year: p.year ?? null, citekey: p.citekey ?? null }));

/** "Lovelace" of "Ada Lovelace, Charles Babbage"; "Unknown" without authors. */
export function firstAuthorSurname(authors: string): string {
  const first = authors.split(',')[0]?.trim() ?? '';
  return first === '' ? 'Unknown' : first.split(/\s+/).pop()!;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function useBibliography(client: EngineClient | null, manuscriptId: string | null) {
  const cached = client && manuscriptId ? bibliographyCache.get(client)?.get(manuscriptId) : undefined;
  const [state, setState] = useState<{ entries: BibliographyEntry[]; loading: boolean; error: string | null }>({ entries: cached ?? [], loading: !cached, error: null });
  const [counter, setCounter] = useState(0);
  useEffect(() => {
    if (!client || !manuscriptId) return;
    const known = bibliographyCache.get(client)?.get(manuscriptId);
    setState({ entries: known ?? [], loading: !known, error: null });
    let live = true;
    client.manuscripts.evidence(manuscriptId).then(
      (reply: EvidenceReply) => {
        const entries = toEntries(reply);
        const map = bibliographyCache.get(client) ?? new Map();
        map.set(manuscriptId, entries);
        bibliographyCache.set(client, map);
        if (live) setState({ entries, loading: false, error: null });
      },
      (error: unknown) => live && setState((s) => ({ ...s, loading: false, error: messageOf(error) })),
    );
    return () => {
      live = false;
    };
  }, [client, manuscriptId, counter]);
  return { ...state, reload: useCallback(() => setCounter((n) => n + 1), []) };
}

interface ReferencesPanelProps {
  root: string | null;
  manuscriptId: string | null;
  onCite: (citekey: string) => void;
  manuscriptText: string;
}

/** The workspace's "Refs" view: the manuscript's bibliography, the library to cite from, suggestions. */
export function ReferencesPanel({ root, manuscriptId, onCite, manuscriptText }: ReferencesPanelProps) {
  const client = useEngineClient();
  const { notifyError } = useToast();
  const queue = useImportQueue();
  const { papers, loading, error, reload } = usePapers();
  const bibliography = useBibliography(client, manuscriptId);
  const doiAction = useDoiField(reload);
  const openPdf = useOpenPaperPdf(useCallback((e: unknown) => notifyError(e, "Couldn't open the PDF"), [notifyError]));
  const [query, setQuery] = useState('');
  const [sync, setSync] = useState<{ text: string; error: boolean } | null>(null);
  const [suggestions, setSuggestions] = useState<Suggestion[]>([]);
  const [suggesting, setSuggesting] = useState(false);
  const [ran, setRan] = useState(false);
  const [suggestError, setSuggestError] = useState<string | null>(null);

  useReloadOnImport(reload);

  const linked = useMemo(() => new Set(bibliography.entries.map((e) => e.paperId)), [bibliography.entries]);
  const q = query.trim().toLowerCase();
  const matches = useMemo(() => (q === '' ? [] : papers.filter((p) => paperMatchesQuery(p, q))), [papers, q]);

  const runSync = useCallback(async () => {
    if (!manuscriptId || !root) return;
    try {
      const synced = await syncBibliography({ client }, manuscriptId);
      setSync({ text: `${synced.rel_path} — ${synced.entries} ${synced.entries === 1 ? 'entry' : 'entries'}`, error: false });
    } catch (failure) {
      setSync({ text: `references.bib sync failed: ${messageOf(failure)}`, error: true });
    }
  }, [client, manuscriptId, root]);

  const search = useRef<HTMLInputElement>(null);
  const add = async (paper: Paper, button?: HTMLElement) => {
    if (!client || !manuscriptId) return;
    try {
      await client.manuscripts.linkPaper(manuscriptId, paper.id);
    } catch (failure) {
      return notifyError(failure, "Couldn't add to the bibliography");
    }
    // The add button gives way to a check mark: focus held there would fall to the page.
    if (button && document.activeElement === button) search.current?.focus();
    bibliography.reload();
    await runSync();
  };
  const remove = async (entry: BibliographyEntry) => {
    if (!client || !manuscriptId) return;
    try {
      await client.manuscripts.unlinkPaper(manuscriptId, entry.paperId);
    } catch {
      return;
    }
    bibliography.reload();
    await runSync();
  };
  const citeEntry = async (entry: BibliographyEntry) => {
    if (entry.citekey) return onCite(entry.citekey);
    if (!client) return;
    try {
      const meta = (await client.citations.metadata(entry.paperId)) as { citekey_candidates?: string[] };
      const key = meta?.citekey_candidates?.[0];
      if (key) onCite(key);
    } catch (failure) {
      notifyError(failure, "Couldn't insert the citation");
    }
  };
  const suggest = async () => {
    const text = manuscriptText.trim();
    if (!client || text === '') return;
    setSuggesting(true);
    setRan(true);
    setSuggestError(null);
    try {
      const reply = (await client.citations.suggest({ manuscript_text: text, top_k: 5 })) as { suggestions?: Suggestion[] };
      setSuggestions(reply?.suggestions ?? []);
    } catch (failure) {
      setSuggestions([]);
      setSuggestError(messageOf(failure));
    } finally {
      setSuggesting(false);
    }
  };
  const pickPdfs = async () => {
    try {
      const paths = (await oskel()?.library?.pickPdfs?.()) ?? [];
      if (paths.length > 0) queue.start(paths);
    } catch (failure) {
      notifyError(failure, "Couldn't open the PDF picker");
    }
  };

  return (
    <div className="ws-refs">
      <div className="ws-refs-row">
        <input className="lib-input ws-refs-grow" placeholder="Add by DOI..." aria-label="Add by DOI" {...doiAction.inputProps} />
        <Tooltip label="Import PDFs - metadata enriched from Crossref/OpenAlex">
          <button type="button" className="kit-button kit-button-secondary kit-button-sm" onClick={() => void pickPdfs()}>
            {queue.active ? <Loader2 size={12} className="lib-spin" /> : <FileText size={12} />} PDF
          </button>
        </Tooltip>
      </div>
      {doiAction.error && <div className="lib-error">{doiAction.error}</div>}

      {manuscriptId && (
        <section className="ws-refs-section" aria-label="Bibliography">
          <div className="lib-detail-heading">
            <span>Bibliography</span>
            <span className="lib-side-count">{bibliography.entries.length}</span>
            <Tooltip label="Rewrite references.bib from these references">
              <button type="button" className="lib-icon-button" aria-label="Sync references.bib" onClick={() => void runSync()}>
                <RefreshCw size={12} />
              </button>
            </Tooltip>
          </div>
          {bibliography.loading && (
            <div className="lib-muted">
              <Loader2 size={12} className="lib-spin" /> Loading
            </div>
          )}
          {bibliography.error && <div className="lib-error">{bibliography.error}</div>}
          {!bibliography.loading && !bibliography.error && bibliography.entries.length === 0 && (
            <div className="lib-muted">No references in this manuscript yet - add one below (+) or use Cite in the Library.</div>
          )}
          {bibliography.entries.map((entry) => (
            <div key={entry.paperId} className="ws-refs-entry" data-paper-id={entry.paperId}>
              <span className="lib-ellipsis" title={entry.title}>
                {entry.title}
              </span>
              <span className="lib-muted">{entry.year ?? ''}</span>
              <Tooltip label="Insert cite at the cursor">
                <button type="button" className="lib-icon-button" aria-label={`Cite ${entry.title}`} onClick={() => void citeEntry(entry)}>
                  <Quote size={12} />
                </button>
              </Tooltip>
              <Tooltip label="Remove from this manuscript (the paper stays in your library)">
                <button type="button" className="lib-icon-button" aria-label={`Remove ${entry.title} from this manuscript`} onClick={() => void remove(entry)}>
                  <Minus size={12} />
                </button>
              </Tooltip>
            </div>
          ))}
          {sync && <div className={sync.error ? 'lib-error' : 'lib-muted'}>{sync.text}</div>}
        </section>
      )}

      <section className="ws-refs-section" aria-label="Library">
        <input ref={search} className="lib-input" placeholder="Search your library to cite…" aria-label="Search your library to cite" value={query} onChange={(e) => setQuery(e.target.value)} />
        {loading && (
          <div className="lib-muted">
            <Loader2 size={12} className="lib-spin" /> Loading
          </div>
        )}
        {error && <div className="lib-error">{error}</div>}
        {q === '' ? (
          <div className="lib-muted">{papers.length === 0 ? 'No references yet - add by DOI or import a PDF.' : `${papers.length} in your library · type to find one to cite.`}</div>
        ) : matches.length === 0 ? (
          <div className="lib-muted">No references match the filter.</div>
        ) : (
          matches.map((paper) => (
            <div
              key={paper.id}
              className="ws-refs-entry"
              data-paper-id={paper.id}
              title={paper.pdf ? 'Double-click to read the PDF' : undefined}
              onDoubleClick={() => paper.pdf && void openPdf(paper)}
            >
              <span className="ws-refs-paper">
                <span className="lib-ellipsis">{paper.title}</span>
                <span className="lib-muted">
                  {firstAuthorSurname(paper.authors)}
                  {paper.year ? ` · ${paper.year}` : ''}
                </span>
              </span>
              {paper.pdf && <FileText size={12} aria-label="PDF attached" role="img" />}
              {manuscriptId &&
                (linked.has(paper.id) ? (
                  <Check size={12} aria-label="In this manuscript's bibliography" role="img" />
                ) : (
                  <Tooltip label="Add to this manuscript's bibliography — cite it from Bibliography above">
                    <button type="button" className="lib-icon-button" aria-label={`Add ${paper.title} to this manuscript`} onClick={(event) => void add(paper, event.currentTarget)}>
                      <Plus size={12} />
                    </button>
                  </Tooltip>
                ))}
            </div>
          ))
        )}
      </section>

      <section className="ws-refs-section" aria-label="Suggestions">
        <button type="button" className="kit-button kit-button-secondary kit-button-sm" disabled={suggesting || manuscriptText.trim() === ''} onClick={() => void suggest()}>
          {suggesting ? 'Suggesting...' : 'Suggest citations'}
        </button>
        {ran && !suggesting && suggestions.length === 0 && (
          <div className={suggestError ? 'lib-error' : 'lib-muted'}>{suggestError ? `Couldn't get suggestions: ${suggestError}` : 'No local citations matched this draft.'}</div>
        )}
        {suggestions.map((s) => (
          <div key={s.paper_id} className="ws-refs-card">
            <div className="ws-refs-row">
              <span className="lib-mono">{s.citekey || s.paper_id}</span>
              <span className={s.strength === 'strong' ? 'lib-ok' : 'lib-warn'}>{s.strength}</span>
              {s.citekey && (
                <Tooltip label="Insert cite at cursor">
                  <button type="button" className="lib-text-button" onClick={() => onCite(s.citekey!)}>
                    + cite
                  </button>
                </Tooltip>
              )}
            </div>
            <div className="ws-refs-clamp">{s.title}</div>
            <div className="ws-refs-clamp lib-muted">{s.why}</div>
          </div>
        ))}
      </section>
    </div>
  );
}
