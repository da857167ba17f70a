// What the host says the user is looking at, cleaned before it goes to the agent.
import { cutWithNote, SELECTION_LIMIT } from '../tools/editRanges';

export interface AppViewContext {
  surface?: string;
  [key: string]: unknown;
}

const TEXT_LIMIT = 2000;
const SURFACES = ['workspace', 'pdf', 'plan', 'references', 'reviews'];
const PREVIEW_KINDS = ['compiled-pdf', 'markdown', 'compile-log', 'none'];

type Obj = Record<string, unknown>;
type Cleaner = (value: unknown) => unknown;

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

const text =
  (limit = TEXT_LIMIT): Cleaner =>
  (v) => {
    if (typeof v !== 'string') return undefined;
    const t = v.replace(/\r\n/g, '\n').trim();
    return t === '' ? undefined : cutWithNote(t, limit);
  };
const num: Cleaner = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const bool: Cleaner = (v) => (typeof v === 'boolean' ? v : undefined);
const oneOf =
  (values: string[]): Cleaner =>
  (v) =>
    typeof v === 'string' && values.includes(v) ? v : undefined;
const textList =
  (limit: number): Cleaner =>
  (v) => {
    if (!Array.isArray(v)) return undefined;
    const list = v.map((x) => text()(x)).filter((x): x is string => x !== undefined).slice(0, limit);
    return list.length ? list : undefined;
  };

function object(fields: Record<string, Cleaner>, required: string[] = []): Cleaner {
  return (v) => {
    if (!isObj(v)) return undefined;
    const out: Obj = {};
    for (const [key, clean] of Object.entries(fields)) {
      const value = clean(v[key]);
      if (value !== undefined) out[key] = value;
    }
    if (required.some((k) => !(k in out))) return undefined;
    return Object.keys(out).length ? out : undefined;
  };
}

const preview: Cleaner = (v) => (isObj(v) && typeof v.open === 'boolean' ? object({ open: bool, kind: oneOf(PREVIEW_KINDS), paneView: text(), compileError: text() })(v) : undefined);

const CONTEXT = object({
  surface: text(),
  appTab: object({ kind: text(), title: text() }),
  currentManuscript: object({ id: text(), title: text(), root: text(), status: text(), venue: text(), deadline: text() }),
  workspace: object({
    root: text(),
    name: text(),
    activePath: text(),
    activeTabKind: text(),
    selectedMainTexPath: text(),
    dirtyPaths: textList(20),
    leftPanel: text(),
    preview,
  }),
  editor: object({
    relPath: text(),
    dirty: bool,
    cursor: object({ line: num, column: num }),
    selection: object({ fromLine: num, toLine: num, chars: num, text: text(SELECTION_LIMIT) }, ['fromLine', 'toLine', 'chars']),
    visibleRange: object({ fromLine: num, toLine: num }),
  }),
  pdf: object({ filePath: text(), title: text(), paperId: text(), page: num, pageCount: num, translated: bool, sourceTitle: text() }, ['filePath', 'title']),
  references: object({
    selectedIds: textList(50),
    selectedPaper: object({ id: text(), title: text(), authors: text(), venue: text(), citekey: text(), year: num, hasPdf: bool }),
    selectionCount: num,
  }),
  review: object({ id: text(), title: text(), status: text(), venue: text(), dueDate: text(), memo: text(SELECTION_LIMIT), attachedPdfCount: num }),
});

/** The cleaned context, or null when there is none worth sending. */
export function cleanViewContext(raw: unknown): AppViewContext | null {
  const cleaned = CONTEXT(raw) as AppViewContext | undefined;
  if (!cleaned || typeof cleaned.surface !== 'string' || !SURFACES.includes(cleaned.surface)) return null;
  return cleaned;
}

/** The host's context, treating a throwing source as none. */
export function readViewContext(get: (() => unknown) | undefined): AppViewContext | null {
  if (!get) return null;
  try {
    return cleanViewContext(get());
  } catch {
    return null;
  }
}
