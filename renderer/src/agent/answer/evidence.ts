// Evidence passages from the user's own papers, and the grounded prompt built from them.
import type { PdfRect } from '../../library/model/reader';

export interface EvidencePassage {
  paper_id: string;
  file_id?: string;
  page_no?: number;
  rects?: PdfRect[];
  citekey?: string;
  title: string;
  text: string;
  matched_text?: string;
  confidence?: number;
}

export const GROUNDING_TOP_K = 40;
export const GROUNDING_BUDGET = 40_000;
const SHARE_DIVISOR_CAP = 8;
const SHARE_FLOOR = 240;

/** At least two lines starting with "|", one of them a separator row of hyphens. */
export function isMarkdownTable(textValue: string): boolean {
  const rows = textValue.split('\n').map((l) => l.trim()).filter((l) => l.startsWith('|'));
  if (rows.length < 2) return false;
  return rows.some((row) => {
    const inner = row.replace(/^\|/, '').replace(/\|$/, '');
    return inner.split('|').some((cell) => /^:?-+:?$/.test(cell.trim()));
  });
}

export function displayText(p: EvidencePassage): string {
  const raw = typeof p.text === 'string' ? p.text : '';
  if (isMarkdownTable(raw)) return raw.trim();
  return (typeof p.matched_text === 'string' ? p.matched_text : raw).trim();
}

export function perPassageShare(count: number, budget = GROUNDING_BUDGET): number {
  return Math.max(SHARE_FLOOR, Math.floor(budget / Math.max(1, Math.min(count, SHARE_DIVISOR_CAP))));
}

/** The evidence blocks within the budget, and the passages they include (numbered from 1). */
export function evidenceBlocks(passages: EvidencePassage[], budget = GROUNDING_BUDGET): { blocks: string[]; included: EvidencePassage[] } {
  const usable = passages.map((p) => ({ p, text: displayText(p) })).filter((x) => x.text !== '');
  const share = perPassageShare(usable.length, budget);
  const blocks: string[] = [];
  const included: EvidencePassage[] = [];
  let used = 0;
  for (const { p, text } of usable) {
    const n = included.length + 1;
    const header = `[e${n}] ${p.citekey || p.title}${p.page_no !== undefined && p.page_no !== null ? `, p. ${p.page_no}` : ''}`;
    const room = budget - used - header.length - 2;
    if (room <= 0) break;
    let block: string;
    if (isMarkdownTable(p.text)) {
      block = `${header}\n${text}`;
    } else {
      const limit = Math.min(room, share);
      const body = text.length > limit ? `${text.slice(0, limit - 1).replace(/\s+$/, '')}…` : text;
      block = `${header}\n${body}`;
    }
    blocks.push(block);
    included.push(p);
    used += block.length;
    if (used >= budget) break;
  }
  return { blocks, included };
}

export function groundedPrompt(question: string, blocks: string[]): string {
  return [
    "You are answering a researcher's question using ONLY the numbered evidence passages below,",
    "retrieved from their manuscript's reference PDFs.",
    '',
    'Rules:',
    '- Use only these passages. Do not bring in outside knowledge or invent facts.',
    `- Cite the supporting passage for every claim with its marker written exactly as [^eN]. Only e1..e${blocks.length} exist.`,
    '- If the passages do not support an answer, say so plainly instead of guessing.',
    '- Reply with the answer prose only — no preamble, no headings.',
    '',
    `Question: ${question}`,
    '',
    'Evidence:',
    ...blocks,
  ].join('\n');
}

/** The grounded prompt and its passages, or null when no passage has text. */
export function groundQuestion(question: string, passages: EvidencePassage[]): { prompt: string; evidence: EvidencePassage[] } | null {
  const { blocks, included } = evidenceBlocks(passages);
  if (included.length === 0) return null;
  return { prompt: groundedPrompt(question, blocks), evidence: included };
}
