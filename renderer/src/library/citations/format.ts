import { doiUrl, safeExternalUrl } from '../actions/links';
import type { CitedWork } from '../model';

/** One group of the engine's common-citations reply: a work that several library papers cite. */
export interface CommonCitation {
  key: string;
  title?: string | null;
  authors?: string[] | null;
  year?: number | null;
  venue?: string | null;
  doi?: string | null;
  openalex_id?: string | null;
  cited_by_count?: number | null;
  citing_paper_ids?: string[] | null;
  citing_paper_titles?: (string | null)[] | null;
  in_local_library?: boolean | null;
}

export interface CitationLink {
  href: string;
  label: string;
  title: string;
}

const OPENALEX_PAGE = 'https://openalex.org/';

export function citationTitle(c: Pick<CommonCitation, 'title'>): string {
  return typeof c.title === 'string' ? c.title.trim() : '';
}

/** Up to `max` trimmed, non-empty author names joined with ", ", with " et al." when more exist. */
export function citationAuthorsShort(c: Pick<CommonCitation, 'authors'>, max = 3): string | null {
  const names = (Array.isArray(c.authors) ? c.authors : [])
    .map((a) => (typeof a === 'string' ? a.trim() : ''))
    .filter((a) => a !== '');
  if (names.length === 0) return null;
  return names.slice(0, max).join(', ') + (names.length > max ? ' et al.' : '');
}

/** Venue, short authors and year, leaving out what is empty. */
export function citationMeta(c: CommonCitation): string[] {
  const venue = typeof c.venue === 'string' ? c.venue.trim() : '';
  const year = typeof c.year === 'number' && c.year !== 0 ? String(c.year) : '';
  return [venue, citationAuthorsShort(c) ?? '', year].filter((piece) => piece !== '');
}

/** The bare DOI: resolver addresses and a "doi:" prefix removed; null when nothing is left. */
export function cleanDoi(doi: string | null | undefined): string | null {
  if (typeof doi !== 'string') return null;
  const bare = doi
    .trim()
    .replace(/^https?:\/\/(dx\.)?doi\.org\//i, '')
    .replace(/^doi:\s*/i, '');
  return bare === '' ? null : bare;
}

const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;

/** A link to the work: its DOI page, else its OpenAlex record; null when neither is usable. */
export function citationLink(c: Pick<CommonCitation, 'doi' | 'openalex_id'>): CitationLink | null {
  const doi = cleanDoi(c.doi);
  if (doi) return { href: doiUrl(doi), label: 'DOI', title: `Open DOI ${doi}` };
  const id = typeof c.openalex_id === 'string' ? c.openalex_id.trim() : '';
  if (id === '') return null;
  const href = HAS_SCHEME.test(id) ? safeExternalUrl(id) : OPENALEX_PAGE + encodeURIComponent(id);
  return href ? { href, label: 'OpenAlex', title: 'Open OpenAlex record' } : null;
}

/** The record the library saves a cited work from. */
export function toCitedWork(c: CommonCitation): CitedWork {
  return {
    citing_paper_id: '',
    position: 0,
    openalex_id: c.openalex_id ?? null,
    doi: c.doi ?? null,
    title: c.title ?? null,
    year: c.year ?? null,
    venue: c.venue ?? null,
    cited_by_count: c.cited_by_count ?? null,
    authors: c.authors ?? [],
  };
}
