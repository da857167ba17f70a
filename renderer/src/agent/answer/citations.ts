// Citation markers in an answer: the passages they name, their display numbers, the Sources
// row's groups, and opening a passage in the reader.
import type { EngineClient } from '../../bridge/engine/EngineClient';
import { openReader, type ReaderTarget } from '../../library/model/reader';
import { displayText, type EvidencePassage } from './evidence';
import { citationMarkerNames } from './markdown';

export interface CitationInfo {
  label: string;
  page?: number;
  onClick?: () => void;
  snippet: string;
  sourceLabel: string;
}

export type CitationResolver = (name: string) => CitationInfo | undefined;

export const LOW_CONFIDENCE = 0.35;

const GROUPED_MARKER = /\[\^e(\d+(?:\s*,\s*e?\d+)+)\]/g;

/** "[^e1,e3]" and "[^e1, 3]" become "[^e1][^e3]". */
export function expandGroupedMarkers(text: string): string {
  return text.replace(GROUPED_MARKER, (_all, list: string) =>
    list
      .split(',')
      .map((part) => `[^e${part.trim().replace(/^e/, '')}]`)
      .join(''),
  );
}

/**
 * A live text with its grouped markers expanded, kept so that a grown text is expanded only
 * where it is new. Markers hold no "[" inside, so no marker crosses a "["; the text before
 * `cut` (the last "[" that no "]" follows yet, else the end) is expanded for good into `head`.
 */
export interface LiveExpansion {
  raw: string;
  cut: number;
  head: string;
  text: string;
}

/**
 * expandGroupedMarkers for a text that grows at its end. `sameBefore` is how far the expanded
 * text is sure to read as the earlier one did: past it, a grouped marker whose "]" has just
 * come changes the expanded text from the earlier one (see readLiveText).
 */
export function expandGroupedMarkersFrom(previous: LiveExpansion | null, raw: string): { live: LiveExpansion; sameBefore: number } {
  const grown = previous !== null && raw.startsWith(previous.raw);
  const from = grown ? previous.cut : 0;
  let cut = raw.length;
  for (let i = raw.length - 1; i >= from; i--) {
    const c = raw.charCodeAt(i);
    if (c === 0x5d) break;
    if (c === 0x5b) {
      cut = i;
      break;
    }
  }
  const head = (grown ? previous.head : '') + expandGroupedMarkers(raw.slice(from, cut));
  const text = cut === raw.length ? head : head + raw.slice(cut);
  return { live: { raw, cut, head, text }, sameBefore: grown ? previous.head.length : 0 };
}

/** Passage index (0-based) a marker name points at, or -1. */
export function passageIndex(name: string, count: number): number {
  const m = /^e(\d+)$/.exec(name);
  if (!m) return -1;
  const n = Number(m[1]);
  return n >= 1 && n <= count ? n - 1 : -1;
}

/** Opens a passage's page in the reader; false when it cannot be found. */
export async function openPassageInReader(client: EngineClient | null | undefined, passage: EvidencePassage): Promise<boolean> {
  if (!client || !passage.paper_id) return false;
  try {
    const ref = (await client.references.get(passage.paper_id)) as { paper?: { title?: unknown }; files?: unknown } | null;
    const files = Array.isArray(ref?.files) ? (ref.files as Array<{ file_id?: unknown; path?: unknown }>) : [];
    const file = files.find((f) => f.file_id === passage.file_id) ?? files[0];
    if (!file || typeof file.path !== 'string' || file.path === '') return false;
    const target: ReaderTarget = {
      filePath: file.path,
      title: passage.citekey || passage.title || (typeof ref?.paper?.title === 'string' && ref.paper.title) || 'Reference',
      paperId: passage.paper_id,
      page: passage.page_no ?? 1,
      rects: passage.rects ?? [],
      snippet: displayText(passage),
    };
    openReader(target);
    return true;
  } catch {
    return false;
  }
}

/** Maps marker names to their passages; each name is worked out once, as answers cite a few passages many times. */
export function citationResolver(client: EngineClient | null | undefined, passages: EvidencePassage[]): CitationResolver {
  const known = new Map<string, CitationInfo | undefined>();
  return (name) => {
    if (known.has(name)) return known.get(name);
    const i = passageIndex(name, passages.length);
    let info: CitationInfo | undefined;
    if (i !== -1) {
      const p = passages[i];
      info = { label: p.citekey || name, snippet: displayText(p), sourceLabel: p.citekey || p.title };
      if (typeof p.page_no === 'number') info.page = p.page_no;
      if (p.file_id !== undefined && p.file_id !== null && typeof p.page_no === 'number') info.onClick = () => void openPassageInReader(client, p);
    }
    known.set(name, info);
    return info;
  };
}

export interface SourceGroup {
  numbers: number[];
  label: string;
  page?: number;
  passage: EvidencePassage;
  confidence?: number;
}

/** The cited passages of a whole answer, numbered by first appearance and grouped by paper. */
export function sourceGroups(answerText: string, passages: EvidencePassage[]): SourceGroup[] {
  const numbers = new Map<number, number>();
  for (const name of citationMarkerNames(expandGroupedMarkers(answerText))) {
    const i = passageIndex(name, passages.length);
    if (i !== -1 && !numbers.has(i)) numbers.set(i, numbers.size + 1);
  }
  const groups = new Map<string, SourceGroup>();
  for (const [i, n] of numbers) {
    const p = passages[i];
    const key = p.citekey || p.title;
    const group = groups.get(key);
    if (group) {
      if (!group.numbers.includes(n)) group.numbers.push(n);
      if (typeof p.confidence === 'number') group.confidence = Math.max(group.confidence ?? p.confidence, p.confidence);
    } else {
      const fresh: SourceGroup = { numbers: [n], label: key, passage: p };
      if (typeof p.page_no === 'number') fresh.page = p.page_no;
      if (typeof p.confidence === 'number') fresh.confidence = p.confidence;
      groups.set(key, fresh);
    }
  }
  return [...groups.values()];
}

/** "1–3, 5": sorted, consecutive runs joined by an en dash. */
export function numberRuns(numbers: number[]): string {
  const sorted = [...numbers].sort((a, b) => a - b);
  const runs: string[] = [];
  for (let i = 0; i < sorted.length; ) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    runs.push(i === j ? `${sorted[i]}` : `${sorted[i]}–${sorted[j]}`);
    i = j + 1;
  }
  return runs.join(', ');
}
