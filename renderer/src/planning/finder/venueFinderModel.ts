// The venue finder's words and rules: the prompt it sends, how the agent's answer is read, and
// which addresses and deadlines are trusted. A deadline is kept only when it names a real day and
// comes with the web page it was read from; anything less shows as unknown, never guessed.
import { isValidDateKey, localMidnight, parseDateKey } from '../model/dates';

export type CandidateKind = 'Journal' | 'Conference' | 'Special issue' | 'unknown';
const KINDS: readonly string[] = ['Journal', 'Conference', 'Special issue', 'unknown'];

export interface VenueCandidate {
  venueName: string;
  acronym?: string;
  kind: CandidateKind;
  venueId?: string;
  reasoning: string;
  deadline?: string;
  deadlineSourceUrl?: string;
  homepage?: string;
  confidence: number;
}

export interface VenueFinderInput {
  title: string;
  linkedPapers: Array<{ title: string; citekey?: string }>;
  evidence: string[];
}

export const MAX_EVIDENCE = 12;

export const UNREADABLE = 'The AI returned an unreadable response.';
export const NO_CANDIDATES = 'The AI returned no venue candidates.';
export const NO_ANSWER = 'The AI returned no answer.';

const HOST = /^(?:[^\s.]+\.)+[A-Za-z]{2,}$/;

/** An http(s) address whose host is a dotted name ending in a label of letters (no bare hosts, no IPs). */
export function isWebAddress(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  return (url.protocol === 'http:' || url.protocol === 'https:') && HOST.test(url.hostname);
}

interface EvidenceReply {
  papers?: Array<{ paper?: { title?: unknown; citekey?: unknown }; top_evidence?: Array<{ text?: unknown }> }>;
}

/** The finder's input from the engine's manuscripts.evidence reply (or none). */
export function finderInput(title: string, reply: EvidenceReply | null | undefined): VenueFinderInput {
  const papers = Array.isArray(reply?.papers) ? reply!.papers : [];
  const linkedPapers = papers.map((p) => {
    const out: { title: string; citekey?: string } = { title: typeof p?.paper?.title === 'string' ? p.paper.title : '' };
    if (typeof p?.paper?.citekey === 'string' && p.paper.citekey !== '') out.citekey = p.paper.citekey;
    return out;
  });
  const evidence = papers
    .flatMap((p) => (Array.isArray(p?.top_evidence) ? p.top_evidence : []))
    .map((e) => (typeof e?.text === 'string' ? e.text.replace(/\s+/g, ' ').trim() : ''))
    .filter((t) => t !== '')
    .slice(0, MAX_EVIDENCE);
  return { title, linkedPapers, evidence };
}

// The answer's shape, pretty-printed two spaces per level; confidence is written as the float 0.0.
const ANSWER_TEMPLATE = [
  '{',
  '  "candidates": [',
  '    {',
  '      "venueName": "string (full venue name)",',
  '      "acronym": "string (optional)",',
  '      "kind": "Journal | Conference | Special issue | unknown",',
  '      "venueId": "string (optional; the id from search_venues when used)",',
  '      "reasoning": "string (1-2 sentences: why this venue fits THIS manuscript)",',
  '      "deadline": "YYYY-MM-DD (OMIT if you did not read a real CFP page)",',
  '      "deadlineSourceUrl": "https://... (REQUIRED whenever deadline is present: the CFP page you read)",',
  '      "homepage": "https://... (optional)",',
  '      "confidence": 0.0',
  '    }',
  '  ]',
  '}',
];

export function buildVenueFinderPrompt(input: VenueFinderInput): string {
  const papers = input.linkedPapers.length
    ? input.linkedPapers.map((p) => `- ${p.title}${p.citekey ? ` (${p.citekey})` : ''}`)
    : ['(no linked papers)'];
  const evidence = input.evidence.length ? input.evidence.map((e) => `- "${e}"`) : ['(no indexed evidence)'];
  return [
    'You help a researcher choose where to submit their manuscript.',
    '',
    `Manuscript title: ${input.title}`,
    '',
    'Linked reference papers (signal the topic/field):',
    ...papers,
    '',
    'Evidence excerpts from the manuscript context:',
    ...evidence,
    '',
    'Task:',
    '1. Infer the topic and field of the manuscript.',
    '2. Call the `search_venues` tool to find fitting journals/conferences/special issues.',
    "3. For your top candidates, find the venue's REAL call-for-papers (CFP) page on the web",
    '   (use WebSearch / WebFetch) and read the submission deadline from it.',
    '',
    'Hard rules (a wrong deadline is worse than no deadline):',
    '- NEVER guess or recall a deadline from memory. Only report a `deadline` you actually',
    '  read on a CFP/venue page, and ALWAYS include that page as `deadlineSourceUrl`.',
    '- If you cannot find a real CFP page with a date, OMIT both `deadline` and',
    '  `deadlineSourceUrl` for that candidate (it will show as "deadline unknown").',
    '- Rank by topical fit; include 3-6 candidates when possible.',
    '',
    'Reply with ONLY a single JSON object (no prose, no markdown fence) of this shape:',
    ...ANSWER_TEMPLATE,
  ].join('\n');
}

const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

function toCandidate(raw: Record<string, unknown>): VenueCandidate | null {
  const venueName = trimmed(raw.venueName);
  if (venueName === '') return null;
  const out: VenueCandidate = {
    venueName,
    kind: KINDS.includes(raw.kind as string) ? (raw.kind as CandidateKind) : 'unknown',
    reasoning: trimmed(raw.reasoning),
    confidence: typeof raw.confidence === 'number' && Number.isFinite(raw.confidence) ? raw.confidence : 0,
  };
  const acronym = trimmed(raw.acronym);
  if (acronym) out.acronym = acronym;
  const venueId = trimmed(raw.venueId);
  if (venueId) out.venueId = venueId;
  // A deadline stands only as a real calendar day read from a web page, and the page only with it.
  const deadline = trimmed(raw.deadline);
  const source = trimmed(raw.deadlineSourceUrl);
  if (isValidDateKey(deadline) && isWebAddress(source)) {
    out.deadline = deadline;
    out.deadlineSourceUrl = source;
  }
  const homepage = trimmed(raw.homepage);
  if (isWebAddress(homepage)) out.homepage = homepage;
  return out;
}

/** The candidates of an answer: the first fenced block's content, else the whole answer, as JSON. */
export function parseVenueCandidates(answer: string): VenueCandidate[] {
  const fenced = /```(?:json)?\s*([\s\S]*?)\s*```/.exec(answer);
  const body = (fenced ? fenced[1]! : answer).trim();
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    throw new Error(UNREADABLE);
  }
  const list = typeof parsed === 'object' && parsed !== null ? (parsed as { candidates?: unknown }).candidates : undefined;
  if (!Array.isArray(list)) throw new Error(NO_CANDIDATES);
  const candidates = list
    .filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null && !Array.isArray(c))
    .map(toCandidate)
    .filter((c): c is VenueCandidate => c !== null);
  if (candidates.length === 0) throw new Error(NO_CANDIDATES);
  return candidates;
}

/** A candidate's deadline as shown: the day in the user's locale (short month, day, year). */
export function formatCandidateDeadline(deadline: string, locale?: string): string {
  const date = parseDateKey(deadline);
  if (!date) return deadline;
  return localMidnight(date).toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' });
}
