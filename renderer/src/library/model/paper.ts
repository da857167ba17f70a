import { readStoredJson } from '../../bridge/storage';

/** The engine's reference record; only these fields are read, absent and null count as missing. */
export interface ReferenceRecord {
  paper_id: string;
  title?: string | null;
  authors?: string[] | null;
  year?: number | null;
  venue?: string | null;
  doi?: string | null;
  abstract?: string | null;
  pdf_status?: string | null;
  citekey?: string | null;
  cited_by_count?: number | null;
  open_access_url?: string | null;
  index_status?: string | null;
  created_at?: string | null;
  [key: string]: unknown;
}

export type PaperType = 'Preprint' | 'Conference' | 'Journal';

/** The record every library view works with. */
export interface Paper {
  id: string;
  title: string;
  authors: string;
  year: number;
  venue: string;
  type: PaperType;
  tags: string[];
  read: boolean;
  citedIn: number;
  doi: string;
  abstract: string;
  pdf: boolean;
  saved: boolean;
  citekey?: string;
  citations?: number;
  openAccessUrl?: string;
  sources?: string[];
  indexStatus?: string;
  dateAdded?: string;
}

export interface PaperLocalState {
  read: boolean;
  tags: string[];
}

export interface ReferenceInput {
  paper_id: string | null;
  title: string;
  authors: string[];
  year: number | null;
  doi: string | null;
  abstract: string | null;
  venue: string | null;
}

export interface CitedWork {
  citing_paper_id?: string;
  position?: number;
  openalex_id?: string | null;
  doi?: string | null;
  title?: string | null;
  authors?: string[] | null;
  year?: number | null;
  venue?: string | null;
  cited_by_count?: number | null;
}

const PREPRINT = ['arxiv', 'biorxiv', 'medrxiv', 'preprint', 'ssrn'];
const CONFERENCE = ['conf', 'proceedings', 'symposium', 'workshop', 'neurips', 'nips', 'icml', 'iclr', 'acl', 'emnlp', 'cvpr', 'aaai'];

/** Substring test, not whole words: "Miracle Letters" contains "acl" and counts as a conference. */
export function venueTypeOf(venue: string | null | undefined): PaperType {
  const text = (venue ?? '').toLowerCase();
  if (PREPRINT.some((word) => text.includes(word))) return 'Preprint';
  if (CONFERENCE.some((word) => text.includes(word))) return 'Conference';
  return 'Journal';
}

/** Plain text of an abstract: tags dropped, the common entities decoded ("&amp;" last), spaces collapsed. */
export function stripMarkup(text: string): string {
  return text
    .replace(/<\/?[A-Za-z][^>]*>/g, '')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&apos;/g, "'")
    .replace(/&amp;/g, '&')
    .replace(/\s+/g, ' ')
    .trim();
}

export function readPaperLocalState(id: string): PaperLocalState {
  const stored = readStoredJson(`oskel.ref.${id}`);
  if (typeof stored !== 'object' || stored === null) return { read: false, tags: [] };
  const value = stored as { read?: unknown; tags?: unknown };
  return { read: Boolean(value.read), tags: Array.isArray(value.tags) ? (value.tags as string[]) : [] };
}

const present = <T,>(value: T | null | undefined): value is T => value !== undefined && value !== null;

export function mapReferenceRecord(record: ReferenceRecord): Paper {
  const local = readPaperLocalState(record.paper_id);
  const paper: Paper = {
    id: record.paper_id,
    title: record.title ?? '',
    authors: Array.isArray(record.authors) ? record.authors.join(', ') : '',
    year: present(record.year) ? record.year : 0,
    venue: record.venue ?? '',
    type: venueTypeOf(record.venue),
    tags: local.tags,
    read: local.read,
    citedIn: 0,
    doi: record.doi ?? '',
    abstract: present(record.abstract) ? stripMarkup(record.abstract) : '',
    pdf: (record.pdf_status ?? 'missing') !== 'missing',
    saved: true,
  };
  if (present(record.citekey)) paper.citekey = record.citekey;
  if (present(record.cited_by_count)) paper.citations = record.cited_by_count;
  if (present(record.open_access_url)) paper.openAccessUrl = record.open_access_url;
  if (present(record.index_status)) paper.indexStatus = record.index_status;
  if (present(record.created_at)) paper.dateAdded = record.created_at;
  return paper;
}

export function toReferenceInput(paper: Paper): ReferenceInput {
  const orNull = (text: string) => (text === '' ? null : text);
  return {
    paper_id: orNull(paper.id),
    title: paper.title,
    authors: paper.authors
      .split(',')
      .map((part) => part.trim())
      .filter((part) => part !== ''),
    year: paper.year === 0 ? null : paper.year,
    doi: orNull(paper.doi),
    abstract: orNull(paper.abstract),
    venue: orNull(paper.venue),
  };
}

const slug = (text: string) => text.replace(/[^A-Za-z0-9._-]+/g, '-');

export function citedWorkToPaper(work: CitedWork): Paper {
  const key = [work.openalex_id, work.doi, work.title].find((v) => present(v) && v !== '');
  const paper: Paper = {
    id: `cited-${key !== undefined && key !== null ? slug(key) : `pos-${work.position ?? ''}`}`,
    title: work.title ?? '',
    authors: Array.isArray(work.authors) ? work.authors.join(', ') : '',
    year: work.year ?? 0,
    venue: work.venue ?? '',
    type: venueTypeOf(work.venue),
    tags: [],
    read: false,
    citedIn: 0,
    doi: work.doi ?? '',
    abstract: '',
    pdf: false,
    saved: true,
  };
  if (present(work.cited_by_count)) paper.citations = work.cited_by_count;
  return paper;
}
