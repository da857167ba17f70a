// Where an agent edit lands in the text the editor holds, and the small helpers the workspace
// uses to show the agent's presence.
import type { WorkspaceAgentEdit, WorkspaceAgentFileActivity, WorkspaceAgentFocus } from './workspaceEvents';

export interface EditRange {
  from: number;
  to: number;
  fromLine: number;
  toLine: number;
  previewText?: string;
}

export const SELECTION_LIMIT = 1200;

/** Cuts a long text to `limit` characters, saying how many were cut. */
export function cutWithNote(textValue: string, limit: number): string {
  return textValue.length > limit ? `${textValue.slice(0, limit)}... [truncated ${textValue.length - limit} chars]` : textValue;
}

export const selectionCut = (textValue: string) => cutWithNote(textValue, SELECTION_LIMIT);

function lineOf(textValue: string, offset: number): number {
  let line = 1;
  for (let i = 0; i < offset && i < textValue.length; i++) if (textValue.charCodeAt(i) === 10) line++;
  return line;
}

function preview(value: string | undefined): string | undefined {
  if (value === undefined) return undefined;
  const collapsed = value.replace(/\s+/g, ' ').trim();
  if (collapsed === '') return undefined;
  return collapsed.length > 80 ? `${collapsed.slice(0, 77)}...` : collapsed;
}

function makeRange(textValue: string, fromRaw: number, toRaw: number, previewText?: string): EditRange {
  const from = Math.max(0, Math.min(fromRaw, textValue.length));
  const to = Math.max(from, Math.min(toRaw, textValue.length));
  const range: EditRange = { from, to, fromLine: lineOf(textValue, from), toLine: lineOf(textValue, to > from ? to - 1 : from) };
  const p = preview(previewText);
  if (p !== undefined) range.previewText = p;
  return range;
}

function changedPart(textValue: string, at: number, oldText: string, newText: string): EditRange {
  let prefix = 0;
  const max = Math.min(oldText.length, newText.length);
  while (prefix < max && oldText[prefix] === newText[prefix]) prefix++;
  let suffix = 0;
  while (suffix < max - prefix && oldText[oldText.length - 1 - suffix] === newText[newText.length - 1 - suffix]) suffix++;
  const rest = newText.slice(prefix, newText.length - suffix);
  return makeRange(textValue, at + prefix, at + oldText.length - suffix, rest === '' ? newText : rest);
}

function lineFallback(textValue: string, oldText: string, newText: string): EditRange | null {
  const oldLines = oldText.split('\n');
  const newLines = newText.split('\n');
  let oldLine: string | undefined;
  let newLine: string | undefined;
  for (let i = 0; i < oldLines.length; i++) {
    if (oldLines[i].trim() !== '' && oldLines[i] !== newLines[i]) {
      oldLine = oldLines[i];
      newLine = newLines[i] ?? '';
      break;
    }
  }
  if (oldLine === undefined) {
    oldLine = oldLines.find((l) => l.trim() !== '');
    newLine = newLines.find((l) => l.trim() !== '');
  }
  if (oldLine === undefined) return null;
  const at = textValue.indexOf(`${oldLine}\n`);
  if (at === -1) return null;
  return makeRange(textValue, at, at + oldLine.length + 1, newLine);
}

function occurrenceAt(textValue: string, needle: string, occurrence: number | undefined, searchStart: number): number {
  if (needle === '') return -1;
  if (occurrence === undefined) {
    const at = textValue.indexOf(needle, searchStart);
    return at !== -1 ? at : textValue.indexOf(needle);
  }
  let at = -1;
  let start = 0;
  for (let n = 0; n < occurrence; n++) {
    at = textValue.indexOf(needle, start);
    if (at === -1) return -1;
    start = at + needle.length;
  }
  return at;
}

function mergeRanges(textValue: string, ranges: EditRange[]): EditRange[] {
  const sorted = [...ranges].sort((a, b) => a.from - b.from || a.to - b.to);
  const out: EditRange[] = [];
  for (const r of sorted) {
    const last = out[out.length - 1];
    if (last && r.from <= last.to) {
      if (r.to > last.to) {
        last.to = r.to;
        last.toLine = lineOf(textValue, last.to > last.from ? last.to - 1 : last.from);
      }
      if (last.previewText === undefined && r.previewText !== undefined) last.previewText = r.previewText;
    } else {
      out.push({ ...r });
    }
  }
  return out;
}

const splitKeepingFeeds = (value: string): string[] => value.match(/[^\n]*\n|[^\n]+$/g) ?? [];

/** The ranges of the current text an agent edit changes. */
export function agentEditRanges(textValue: string, edit: Pick<WorkspaceAgentEdit, 'edits' | 'oldText' | 'newText' | 'content'>): EditRange[] {
  if (edit.edits && edit.edits.length > 0) {
    const ranges: EditRange[] = [];
    let searchStart = 0;
    for (const e of edit.edits) {
      const at = occurrenceAt(textValue, e.oldText, e.occurrence, searchStart);
      if (at !== -1) {
        ranges.push(changedPart(textValue, at, e.oldText, e.newText));
        searchStart = at + e.oldText.length;
      } else {
        const fallback = lineFallback(textValue, e.oldText, e.newText);
        if (fallback) ranges.push(fallback);
      }
    }
    const merged = mergeRanges(textValue, ranges);
    if (merged.length > 0) return merged;
  }
  if (edit.oldText !== undefined && edit.newText !== undefined) {
    const at = edit.oldText === '' ? -1 : textValue.indexOf(edit.oldText);
    if (at !== -1) return [changedPart(textValue, at, edit.oldText, edit.newText)];
    const fallback = lineFallback(textValue, edit.oldText, edit.newText);
    return fallback ? [fallback] : [];
  }
  if (edit.content !== undefined) {
    if (edit.content === textValue) return [];
    const current = splitKeepingFeeds(textValue);
    const next = splitKeepingFeeds(edit.content);
    let lead = 0;
    while (lead < current.length && lead < next.length && current[lead] === next[lead]) lead++;
    let trail = 0;
    while (trail < current.length - lead && trail < next.length - lead && current[current.length - 1 - trail] === next[next.length - 1 - trail]) trail++;
    const from = current.slice(0, lead).join('').length;
    const to = textValue.length - current.slice(current.length - trail).join('').length;
    return [makeRange(textValue, from, to, next.slice(lead, next.length - trail).join(''))];
  }
  return [];
}

/** One edit focus per range, for the lines an edit changed. */
export function editFoci(edit: WorkspaceAgentEdit, ranges: EditRange[], now = Date.now()): WorkspaceAgentFocus[] {
  return ranges.map((r) => {
    const focus: WorkspaceAgentFocus = { operation: 'edit', fromLine: r.fromLine, toLine: r.toLine ?? r.fromLine, relPath: edit.relPath, message: edit.message, at: now };
    if (edit.agentId !== undefined) focus.agentId = edit.agentId;
    if (edit.agentLabel !== undefined) focus.agentLabel = edit.agentLabel;
    if (edit.root !== undefined) focus.root = edit.root;
    return focus;
  });
}

const trimRoot = (root: string) => {
  const t = root.replace(/\/+$/, '');
  return t === '' ? '/' : t;
};

/** Roots match when either is missing, or both are equal without trailing slashes. */
export function sameRoot(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return true;
  return trimRoot(a) === trimRoot(b);
}

type AnyRecord = WorkspaceAgentEdit | WorkspaceAgentFileActivity | WorkspaceAgentFocus;

/** "Writing · editing", "Review · read", or the agent's own label with the state word. */
export function presenceLabel(record: AnyRecord): string {
  let role: string;
  let state: string | undefined;
  if ('phase' in record) {
    const reading = 'kind' in record && record.kind === 'reading';
    role = reading ? 'Review' : 'Writing';
    if (record.phase === 'failed') state = 'failed';
    else if (record.phase === 'success') state = reading ? 'read' : 'saved';
    else if (reading) state = record.operation === 'check' ? 'checking' : 'reading';
    else state = record.operation === 'create' ? 'creating' : record.operation === 'import' ? 'importing' : 'editing';
  } else {
    role = record.operation === 'edit' ? 'Writing' : 'Review';
    state = record.operation === 'edit' ? 'editing' : 'reading';
  }
  const head = record.agentLabel ?? role;
  return state ? `${head} · ${state}` : head;
}
