// The wording of what a text import (BibTeX, RIS) did with every entry of the file.

const grouped = new Intl.NumberFormat('en-US');

/** The engine's reply to a text import, as far as the wording reads it. */
export interface ImportReply {
  added?: number;
  duplicates?: number;
  /** Entries repeating an earlier one of the same file, which this import added. */
  repeats?: number;
  skipped?: number;
  parsed?: number;
  skipped_entries?: { citekey?: string | null; line?: number | null; position?: number; reason?: string }[];
  duplicate_entries?: { citekey?: string | null; line?: number | null; title?: string }[];
  repeat_entries?: { citekey?: string | null; line?: number | null; title?: string }[];
}

/** "Added 3,987 · 847 already in library · 4 repeated in the file · 5 skipped": what a text import did with every entry. */
export function importSummary(reply: ImportReply): string {
  const added = Number(reply.added ?? 0) || 0;
  const dup = Number(reply.duplicates ?? 0) || 0;
  const repeats = Number(reply.repeats ?? 0) || 0;
  const skipped = Number(reply.skipped ?? 0) || 0;
  const parts = added > 0 || dup + repeats + skipped === 0 ? [`Added ${grouped.format(added)}`] : [];
  if (dup > 0) parts.push(`${grouped.format(dup)} already in library`);
  if (repeats > 0) parts.push(`${grouped.format(repeats)} repeated in the file`);
  if (skipped > 0) parts.push(`${grouped.format(skipped)} skipped`);
  return parts.join(' · ');
}

const entryName = (e: { citekey?: string | null; line?: number | null; position?: number }) =>
  `${e.citekey ? `“${e.citekey}”` : `entry ${e.position ?? '?'}`}${e.line ? ` (line ${e.line})` : ''}`;

/** One line per entry not added: the skipped ones first, then those already in the library, then repeats within the file. */
export function importReport(reply: ImportReply): string[] {
  const skipped = (reply.skipped_entries ?? []).map((e) => `Skipped ${entryName(e)}: ${e.reason || 'not read'}`);
  const titled = (e: { citekey?: string | null; line?: number | null; position?: number; title?: string }) => `${entryName(e)}${e.title ? ` ${e.title}` : ''}`;
  const dups = (reply.duplicate_entries ?? []).map((e) => `Already in library: ${titled(e)}`);
  const repeats = (reply.repeat_entries ?? []).map((e) => `Repeated in the file: ${titled(e)}`);
  return [...skipped, ...dups, ...repeats];
}
