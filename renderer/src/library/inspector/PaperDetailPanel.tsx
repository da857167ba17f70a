import { useEffect, useRef, useState } from 'react';
import { besideButton, usePopoverToggle } from '../section/useMenuToggle';
import { Check, ChevronDown, ChevronRight, Copy, ExternalLink, FileText, FolderPlus, Loader2, Paperclip, X } from 'lucide-react';
import { useEngineClient } from '../../bridge';
import { AnimatedDots, Button, MenuItem, Popover, Tooltip, useToast } from '../../kit';
import { doiUrl, DOI_RESOLVER, NewCollectionEntry, safeExternalUrl, useBibtexExport, type CiteSummary, type ManuscriptChoice } from '../actions';
import { openReader, usePaperDetail, type CitedWork, type Paper } from '../model';
import { formatCompactCount } from '../section/format';
import { CiteMenu } from './CiteMenu';
import { useAbstractTranslation, useAttachPdf, useCitationMetadata, useCitedReferences, useCopyFeedback } from './hooks';
import type { InspectorProps } from './types';

const SOURCE_LABELS: Record<string, string> = { openalex: 'OpenAlex', semanticscholar: 'Semantic Scholar', crossref: 'Crossref', dblp: 'DBLP', local: 'Library' };
const grouping = new Intl.NumberFormat();
const fileName = (path: string) => path.split(/[/\\]/).pop() ?? path;

/** One selected paper in full: identity, facts, actions, abstract, files, collections, cited works. */
export function PaperDetailPanel({ paper, ctx }: { paper: Paper; ctx: InspectorProps }) {
  const client = useEngineClient();
  const { notifyError } = useToast();
  const meta = useCitationMetadata(paper.id);
  const detail = usePaperDetail(paper.id);
  const copy = useCopyFeedback();
  const exporter = useBibtexExport();
  // The cite summary names its paper, so a cite that ends after another paper was chosen stays unseen.
  const [citeOf, setCiteOf] = useState<{ paperId: string; summary: CiteSummary } | null>(null);
  const cite = citeOf?.paperId === paper.id ? citeOf.summary : null;
  const attach = useAttachPdf(paper.id, ctx.trackIndex, ctx.reload);
  useEffect(() => {
    setCiteOf(null);
    exporter.reset();
  }, [paper.id]);

  const citekey = meta.data?.citekey_candidates?.[0];
  const keyText = citekey ?? (meta.loading ? '…' : paper.id);
  const doi = meta.data?.doi || paper.doi;
  const oa = safeExternalUrl(paper.openAccessUrl);
  const files = detail.detail?.files ?? [];
  const indexFailed = detail.detail?.paper?.index_status === 'failed';
  const attaching = attach.status === 'picking' || ctx.isIndexing(paper.id);

  const runCite = async (manuscript: ManuscriptChoice) => {
    const paperId = paper.id;
    setCiteOf({ paperId, summary: { text: `Adding to “${manuscript.title}”…`, error: false } });
    const summary = await ctx.citeToManuscript([paperId], manuscript);
    setCiteOf((current) => (current?.paperId === paperId ? { paperId, summary } : current));
  };
  const retry = async () => {
    const first = files[0];
    if (!client || !first) return;
    try {
      const job = await client.indexing.paper({ paper_id: paper.id, file_path: first.path });
      ctx.trackIndex(job, { paperId: paper.id, title: paper.title });
      ctx.reload();
    } catch (error) {
      notifyError(error, "Couldn't start indexing");
    }
  };

  return (
    <div className="lib-detail" data-paper-id={paper.id}>
      <h2 className="lib-detail-title">{paper.title}</h2>
      <div className="lib-muted">{[paper.authors, paper.year === 0 ? '' : String(paper.year), paper.venue].filter((part) => part !== '').join(' · ')}</div>
      <Tooltip label={citekey ? `Copy citekey: ${citekey}` : 'Citekey (resolving…)'}>
        <button type="button" className="lib-citekey" disabled={!citekey} aria-label={copy.copied === 'citekey' ? 'Copied' : citekey ? `Copy citekey ${citekey}` : 'Citekey'} onClick={() => citekey && copy.copy('citekey', citekey)}>
          {copy.copied === 'citekey' ? <Check size={12} /> : <Copy size={12} />} {keyText}
        </button>
      </Tooltip>

      <dl className="lib-facts">
        <dt>DOI</dt>
        <dd className="lib-mono">
          {doi ? (
            <>
              {doi}{' '}
              <Tooltip label={`Open the publisher page (${DOI_RESOLVER.replace(/^https:\/\//, '').replace(/\/$/, '')} ${doi})`}>
                <a href={doiUrl(doi)} target="_blank" rel="noreferrer noopener" aria-label="Open the publisher page">
                  <ExternalLink size={12} />
                </a>
              </Tooltip>
            </>
          ) : (
            '—'
          )}
        </dd>
        {paper.citations !== undefined && (
          <>
            <dt>Cited by</dt>
            <dd>{grouping.format(paper.citations)}</dd>
          </>
        )}
        {paper.sources && paper.sources.length > 0 && (
          <>
            <dt>Found in</dt>
            <dd>{paper.sources.map((s) => SOURCE_LABELS[s] ?? s).join(' · ')}</dd>
          </>
        )}
        {paper.citedIn > 0 && (
          <>
            <dt>Cited in</dt>
            <dd>{`${paper.citedIn} ${paper.citedIn > 1 ? 'drafts' : 'draft'}`}</dd>
          </>
        )}
      </dl>

      <div className="lib-actions">
        {oa && (
          <Tooltip label="Open the open-access full text">
            <a className="kit-button kit-button-secondary kit-button-sm" href={oa} target="_blank" rel="noreferrer noopener">
              Read (OA)
            </a>
          </Tooltip>
        )}
        <CiteMenu onCite={(m) => void runCite(m)} />
        <Tooltip label="Export this reference as a .bib file">
          <Button variant="secondary" size="sm" disabled={!client || exporter.exporting} onClick={() => void exporter.run({ paperIds: [paper.id], filename: 'reference.bib' })}>
            {exporter.exporting ? 'Exporting…' : 'Export as BibTeX'}
          </Button>
        </Tooltip>
      </div>
      {cite && cite.text !== '' && <div className={cite.error ? 'lib-error' : 'lib-muted'}>{cite.text}</div>}
      {exporter.status && <div className="lib-muted">{exporter.status}</div>}

      <AbstractSection key={paper.id} abstract={paper.abstract} />

      {attach.status === 'failed' && attach.error && <div className="lib-error">Attach PDF failed: {attach.error}</div>}
      <section className="lib-detail-section">
        <div className="lib-detail-heading">
          <span>Attachments</span>
          {files.length > 0 && <span className="lib-side-count">{files.length}</span>}
          <Tooltip label="Attach a PDF and index it for search and grounded answers">
            <button type="button" className="lib-icon-button" aria-label="Attach a PDF" disabled={attaching} onClick={() => void attach.attach(paper.id, paper.title)}>
              {attaching ? <Loader2 size={13} className="lib-spin" /> : <Paperclip size={13} />}
            </button>
          </Tooltip>
        </div>
        {files.length === 0 ? (
          <div className="lib-muted">{attaching ? 'Attaching…' : 'No file attached yet.'}</div>
        ) : (
          files.map((file) => (
            <div key={file.file_id} className="lib-file">
              <FileText size={13} />
              <button type="button" className="lib-link-button lib-ellipsis" title={file.path} onClick={() => openReader({ filePath: file.path, title: paper.title, paperId: paper.id })}>
                {fileName(file.path)}
              </button>
              {attaching ? <span className="lib-muted">Indexing…</span> : indexFailed && <span className="lib-error">Indexing failed</span>}
            </div>
          ))
        )}
        {indexFailed && files.length > 0 && (
          <Button variant="secondary" size="sm" onClick={() => void retry()}>
            Retry indexing
          </Button>
        )}
      </section>

      <CollectionsSection paper={paper} ctx={ctx} />
      <CitedReferences paper={paper} ctx={ctx} />
    </div>
  );
}

function AbstractSection({ abstract }: { abstract: string }) {
  const translation = useAbstractTranslation();
  const [shown, setShown] = useState(false);
  const press = () => {
    if (shown) return setShown(false);
    setShown(true);
    if (translation.result === null) void translation.translate(abstract, 'ko');
  };
  return (
    <section className="lib-detail-section">
      <div className="lib-detail-heading">
        <span>Abstract</span>
        {abstract.trim() !== '' && (
          <Tooltip label="Translate via an online service (the abstract text is sent to the configured translator)">
            <button type="button" className="lib-text-button" disabled={translation.loading} onClick={press}>
              {translation.loading ? (
                <>
                  Translating
                  <AnimatedDots />
                </>
              ) : shown ? (
                'Show original'
              ) : (
                '한국어로 번역'
              )}
            </button>
          </Tooltip>
        )}
      </div>
      {shown && translation.error && <div className="lib-error">Couldn’t translate: {translation.error}</div>}
      <p className="lib-abstract">{shown && translation.result !== null ? translation.result : abstract || 'No abstract.'}</p>
    </section>
  );
}

function CollectionsSection({ paper, ctx }: { paper: Paper; ctx: InspectorProps }) {
  const { value: point, close, buttonProps } = usePopoverToggle((button) => besideButton(button, (box) => box.right - 230));
  const mine = ctx.membershipForPaper(paper.id).filter((name) => ctx.collections.includes(name));
  return (
    <section className="lib-detail-section">
      <div className="lib-detail-heading">
        <span>Collections</span>
        {mine.length > 0 && <span className="lib-side-count">{mine.length}</span>}
        <Tooltip label="Add to a collection">
          <button
            type="button"
            className="lib-icon-button"
            aria-label="Add to a collection"
            {...buttonProps}
          >
            <FolderPlus size={13} />
          </button>
        </Tooltip>
      </div>
      {point && (
        <Popover onClose={close} closeOnEscape point={point} placement={point.above ? 'above' : 'below'} width={230} estHeight={Math.max(1, ctx.collections.length) * 30 + 44} role="menu" aria-label="Collections" padding="xs">
          <div className="lib-menu-scroll">
            {ctx.collections.length === 0 && <div className="lib-menu-empty">No collections yet</div>}
            {ctx.collections.map((name) => (
              <MenuItem key={name} label={name} trailing={mine.includes(name) ? <Check size={13} /> : undefined} onPress={() => ctx.toggleOne(paper.id, name)} />
            ))}
          </div>
          <NewCollectionEntry
            onCreate={(name) => {
              ctx.addCollection(name);
              ctx.toggleOne(paper.id, name);
            }}
          />
        </Popover>
      )}
      {mine.length === 0 ? (
        <div className="lib-muted">Not in any collection yet.</div>
      ) : (
        <div className="lib-chips">
          {mine.map((name) => (
            <span key={name} className="lib-chip">
              <span className="lib-chip-text">{name}</span>
              <button type="button" className="lib-chip-remove" aria-label={`Remove from ${name}`} onClick={() => ctx.toggleOne(paper.id, name)}>
                <X size={11} />
              </button>
            </span>
          ))}
        </div>
      )}
    </section>
  );
}

const workKey = (w: CitedWork) => w.openalex_id || w.doi || w.title || String(w.position ?? '');

function CitedReferences({ paper, ctx }: { paper: Paper; ctx: InspectorProps }) {
  const { notifyError } = useToast();
  const [open, setOpen] = [ctx.citedOpen, ctx.setCitedOpen];
  const cited = useCitedReferences(open ? paper.id : null);
  const [saved, setSaved] = useState<Set<string>>(new Set());
  const autoFetched = useRef(false);
  useEffect(() => {
    if (!open) autoFetched.current = false;
  }, [open]);
  useEffect(() => {
    if (open && cited.loaded && cited.refs.length === 0 && !cited.fetching && !cited.error && !autoFetched.current) {
      autoFetched.current = true;
      void cited.fetch();
    }
  }, [open, cited.loaded, cited.refs.length, cited.fetching, cited.error]);
  return (
    <section className="lib-detail-section">
      <button type="button" className="lib-detail-heading lib-heading-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
        <span>Cited references</span>
        {cited.loaded && cited.refs.length > 0 && <span className="lib-side-count">{cited.refs.length}</span>}
      </button>
      {open && (
        <>
          {cited.loading && (
            <div className="lib-muted">
              Loading stored references
              <AnimatedDots />
            </div>
          )}
          {cited.error && <div className="lib-error">{cited.error}</div>}
          {cited.fetching && (
            <div className="lib-muted">
              Fetching cited works from OpenAlex
              <AnimatedDots />
            </div>
          )}
          {cited.loaded && cited.refs.length === 0 && !cited.fetching && !cited.error && <div className="lib-muted">No cited works found for this paper.</div>}
          {cited.refs.length > 0 && (
            <>
              <div className="lib-detail-heading">
                <span className="lib-muted">{cited.refs.length} cited works</span>
                <button type="button" className="lib-text-button" disabled={cited.fetching} onClick={() => void cited.fetch()}>
                  Refresh
                </button>
              </div>
              <ul className="lib-cited">
                {cited.refs.map((work) => {
                  const key = workKey(work);
                  const label = work.title || (work.openalex_id ? `OpenAlex ${work.openalex_id.split('/').pop()}` : 'Untitled work');
                  return (
                    <li key={key} className="lib-cited-row">
                      <span className="lib-ellipsis" title={work.title ?? undefined}>
                        {label}
                      </span>
                      <span className="lib-muted">{work.year ?? ''}</span>
                      {typeof work.cited_by_count === 'number' && <span className="lib-muted">{formatCompactCount(work.cited_by_count)} cites</span>}
                      {saved.has(key) ? (
                        <span className="lib-ok">saved ✓</span>
                      ) : (
                        <Tooltip label={work.title ? 'Save to library' : 'No metadata to save'}>
                          <button
                            type="button"
                            className="lib-text-button"
                            disabled={!work.title}
                            onClick={() => {
                              setSaved((s) => new Set(s).add(key));
                              ctx.saveCitedWork(work).catch((error: unknown) => {
                                // The mark was optimistic: take it back and say why.
                                setSaved((s) => {
                                  const next = new Set(s);
                                  next.delete(key);
                                  return next;
                                });
                                notifyError(error, "Couldn't save to library");
                              });
                            }}
                          >
                            + Save
                          </button>
                        </Tooltip>
                      )}
                    </li>
                  );
                })}
              </ul>
            </>
          )}
        </>
      )}
    </section>
  );
}
