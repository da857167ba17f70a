// The agent's workspace tool calls, told to the open workspace as window events: which file it
// reads, which lines it looks at, which file it edits or creates.
import { baseToolName } from './contracts';

export const AGENT_EDITING_EVENT = 'oskel:workspace-agent-editing';
export const AGENT_FILE_ACTIVITY_EVENT = 'oskel:workspace-agent-file-activity';
export const AGENT_FOCUS_EVENT = 'oskel:workspace-agent-focus';
export const FOCUS_STAGGER_MS = 220;

export type EditOperation = 'edit' | 'write' | 'create' | 'import';
export type FileOperation = 'read' | 'stat' | 'check' | EditOperation;

interface AgentRecordBase {
  agentId?: string;
  agentLabel?: string;
  relPath: string;
  root?: string;
  message: string;
  at: number;
}

export interface AgentEditReplacement {
  oldText: string;
  newText: string;
  occurrence?: number;
}

export interface WorkspaceAgentEdit extends AgentRecordBase {
  phase: 'editing' | 'success' | 'failed';
  operation: EditOperation;
  oldText?: string;
  newText?: string;
  edits?: AgentEditReplacement[];
  content?: string;
}

export interface WorkspaceAgentFileActivity extends AgentRecordBase {
  kind: 'reading' | 'writing';
  phase: 'active' | 'success' | 'failed';
  operation: FileOperation;
}

export interface WorkspaceAgentFocus extends AgentRecordBase {
  operation: 'read' | 'edit';
  fromLine: number;
  toLine: number;
}

/** What one turn has already told the workspace; cleared when the turn ends. */
export interface WorkspaceAgentBook {
  editKeys: Set<string>;
  activityKeys: Set<string>;
  activityById: Map<string, WorkspaceAgentFileActivity[]>;
}

export const newWorkspaceAgentBook = (): WorkspaceAgentBook => ({ editKeys: new Set(), activityKeys: new Set(), activityById: new Map() });

// ---- dispatching and listening ------------------------------------------------------------

function dispatch(name: string, detail: unknown): void {
  if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

function listen<T>(name: string, fn: (detail: T) => void): () => void {
  if (typeof window === 'undefined') return () => {};
  const handler = (event: Event) => {
    const detail = (event as CustomEvent<T | null | undefined>).detail;
    if (detail != null) fn(detail);
  };
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}

export const dispatchAgentEdit = (detail: WorkspaceAgentEdit) => dispatch(AGENT_EDITING_EVENT, detail);
export const dispatchAgentFileActivity = (detail: WorkspaceAgentFileActivity) => dispatch(AGENT_FILE_ACTIVITY_EVENT, detail);
export const dispatchAgentFocus = (detail: WorkspaceAgentFocus) => dispatch(AGENT_FOCUS_EVENT, detail);
export const onAgentEdit = (fn: (detail: WorkspaceAgentEdit) => void) => listen(AGENT_EDITING_EVENT, fn);
export const onAgentFileActivity = (fn: (detail: WorkspaceAgentFileActivity) => void) => listen(AGENT_FILE_ACTIVITY_EVENT, fn);
export const onAgentFocus = (fn: (detail: WorkspaceAgentFocus) => void) => listen(AGENT_FOCUS_EVENT, fn);

/** Dispatches foci one after another, `stepMs` apart, each stamped with its own time. */
export function dispatchFociStaggered(foci: WorkspaceAgentFocus[], stepMs = FOCUS_STAGGER_MS, now: () => number = Date.now): void {
  foci.forEach((focus, n) => {
    if (n === 0) dispatchAgentFocus({ ...focus, at: now() });
    else setTimeout(() => dispatchAgentFocus({ ...focus, at: now() }), n * stepMs);
  });
}

// ---- reading tool arguments and results ---------------------------------------------------

type Obj = Record<string, unknown>;
const asObj = (v: unknown): Obj | undefined => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : undefined);
const text = (o: Obj | undefined, key: string): string | undefined => (typeof o?.[key] === 'string' ? (o[key] as string) : undefined);
const posInt = (o: Obj | undefined, key: string): number | undefined => {
  const v = o?.[key];
  return typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : undefined;
};
const agentLabelOf = (o: Obj | undefined): string | undefined =>
  text(o, 'agent_label') ?? text(o, 'agentLabel') ?? text(o, 'agent_role') ?? text(o, 'agentRole');

export function baseName(relPath: string): string {
  const parts = relPath.split('/').filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : relPath;
}

const EDITING_WORD: Record<EditOperation, string> = { edit: 'editing', write: 'editing', create: 'creating', import: 'importing' };

function activeMessage(kind: 'reading' | 'writing', operation: FileOperation, relPath: string): string {
  if (kind === 'reading') return `Oskel is ${operation === 'check' ? 'checking' : 'reading'} ${baseName(relPath)}`;
  return `Oskel is ${EDITING_WORD[operation as EditOperation] ?? 'editing'} ${baseName(relPath)}`;
}

function doneMessage(kind: 'reading' | 'writing', operation: FileOperation, relPath: string, failed: boolean): string {
  const name = baseName(relPath);
  if (kind === 'reading') return failed ? `Read failed for ${name}` : `Read ${name}`;
  if (failed) return `Edit failed for ${name}`;
  return operation === 'create' ? `Created ${name}` : operation === 'import' ? `Imported ${name}` : `Saved ${name}`;
}

function focusMessage(relPath: string, fromLine: number, toLine: number): string {
  return `Oskel is reading ${baseName(relPath)}:${fromLine}${toLine > fromLine ? `-${toLine}` : ''}`;
}

function readFocus(agentId: string | undefined, relPath: string, root: string | undefined, agentLabel: string | undefined, fromLine: number, toLine: number, at: number): WorkspaceAgentFocus {
  const focus: WorkspaceAgentFocus = { operation: 'read', relPath, fromLine, toLine, message: focusMessage(relPath, fromLine, toLine), at };
  if (agentId !== undefined) focus.agentId = agentId;
  if (agentLabel !== undefined) focus.agentLabel = agentLabel;
  if (root !== undefined) focus.root = root;
  return focus;
}

function withCommon<T extends AgentRecordBase>(record: T, agentId?: string, root?: string, agentLabel?: string): T {
  if (agentId !== undefined) record.agentId = agentId;
  if (root !== undefined) record.root = root;
  if (agentLabel !== undefined) record.agentLabel = agentLabel;
  return record;
}

/** The edit preview a write-tool call announces, or null while its arguments are incomplete. */
export function editPreviewOf(tool: string, args: unknown, agentId: string | undefined, now: number): WorkspaceAgentEdit | null {
  const name = baseToolName(tool);
  const a = asObj(args);
  const relPath = text(a, 'rel_path');
  if (!a || relPath === undefined) return null;
  const common = (operation: EditOperation, message: string) =>
    withCommon<WorkspaceAgentEdit>({ phase: 'editing', operation, relPath, message, at: now }, agentId, text(a, 'root'), agentLabelOf(a));
  if (name === 'apply_workspace_edit') {
    const edits: AgentEditReplacement[] = [];
    for (const entry of Array.isArray(a.edits) ? a.edits : []) {
      const e = asObj(entry);
      const oldText = text(e, 'old_text');
      const newText = text(e, 'new_text');
      if (oldText === undefined || newText === undefined) continue;
      const occurrence = posInt(e, 'occurrence');
      edits.push(occurrence === undefined ? { oldText, newText } : { oldText, newText, occurrence });
    }
    if (edits.length === 0) return null;
    const record = common('edit', `Oskel is editing ${baseName(relPath)}`);
    record.oldText = edits[0].oldText;
    record.newText = edits[0].newText;
    record.edits = edits;
    return record;
  }
  if (name === 'write_workspace_file' || name === 'create_workspace_file') {
    const content = text(a, 'content');
    if (content === undefined) return null;
    const create = name === 'create_workspace_file';
    const record = common(create ? 'create' : 'write', `Oskel is ${create ? 'creating' : 'editing'} ${baseName(relPath)}`);
    record.content = content;
    return record;
  }
  return null;
}

const WRITE_OPERATIONS: Record<string, EditOperation> = {
  apply_workspace_edit: 'edit',
  write_workspace_file: 'write',
  create_workspace_file: 'create',
  import_workspace_attachment: 'import',
};

/** The file activities a tool call announces (none for tools that touch no named file). */
export function fileActivitiesOf(tool: string, args: unknown, agentId: string | undefined, now: number): WorkspaceAgentFileActivity[] {
  const name = baseToolName(tool);
  const a = asObj(args);
  if (!a) return [];
  const root = text(a, 'root');
  const label = agentLabelOf(a);
  const make = (kind: 'reading' | 'writing', operation: FileOperation, relPath: string, entryLabel = label) =>
    withCommon<WorkspaceAgentFileActivity>({ kind, phase: 'active', operation, relPath, message: activeMessage(kind, operation, relPath), at: now }, agentId, root, entryLabel);
  const relPath = text(a, 'rel_path');
  if (name === 'read_workspace_file' || name === 'stat_workspace_file') {
    return relPath === undefined ? [] : [make('reading', name === 'stat_workspace_file' ? 'stat' : 'read', relPath)];
  }
  if (name === 'check_workspace_files' || name === 'workspace_read_many') {
    const out: WorkspaceAgentFileActivity[] = [];
    for (const entry of Array.isArray(a.files) ? a.files : []) {
      const e = asObj(entry);
      const path = text(e, 'rel_path');
      if (path === undefined) continue;
      if (name === 'check_workspace_files') out.push(make('reading', 'check', path));
      else out.push(make('reading', 'read', path, agentLabelOf(e) ?? label));
    }
    return out;
  }
  const operation = WRITE_OPERATIONS[name];
  if (operation && relPath !== undefined) return [make('writing', operation, relPath)];
  return [];
}

/** Read foci named by a call's arguments (an offset, and a limit when given). */
export function argumentFociOf(tool: string, args: unknown, agentId: string | undefined, now: number): WorkspaceAgentFocus[] {
  const name = baseToolName(tool);
  const a = asObj(args);
  if (!a) return [];
  const root = text(a, 'root');
  const label = agentLabelOf(a);
  const focusOf = (o: Obj | undefined, entryLabel: string | undefined): WorkspaceAgentFocus | null => {
    const relPath = text(o, 'rel_path');
    const offset = posInt(o, 'offset');
    if (relPath === undefined || offset === undefined) return null;
    const limit = posInt(o, 'limit');
    return readFocus(agentId, relPath, root, entryLabel, offset, limit === undefined ? offset : offset + limit - 1, now);
  };
  if (name === 'read_workspace_file') {
    const focus = focusOf(a, label);
    return focus ? [focus] : [];
  }
  if (name === 'workspace_read_many') {
    return (Array.isArray(a.files) ? a.files : []).map((f) => focusOf(asObj(f), agentLabelOf(asObj(f)) ?? label)).filter((f): f is WorkspaceAgentFocus => f !== null);
  }
  return [];
}

function parseObject(textValue: string): unknown {
  try {
    return JSON.parse(textValue) as unknown;
  } catch {
    return undefined;
  }
}

/** Where a tool result keeps its payload: a wrapper member, a JSON text item, or itself. */
export function resultPayload(result: unknown, depth = 0): Obj | undefined {
  if (depth > 6) return undefined;
  if (typeof result === 'string') {
    const parsed = parseObject(result);
    return parsed === undefined ? undefined : resultPayload(parsed, depth + 1);
  }
  if (Array.isArray(result)) {
    for (const item of result) {
      const found = resultPayload(item, depth + 1);
      if (found) return found;
    }
    return undefined;
  }
  const o = asObj(result);
  if (!o) return undefined;
  for (const key of ['structuredContent', 'payload', 'result']) {
    if (o[key] === undefined) continue;
    const found = resultPayload(o[key], depth + 1);
    if (found) return found;
  }
  if (Array.isArray(o.content)) {
    for (const item of o.content) {
      const t = text(asObj(item), 'text');
      const parsed = t === undefined ? undefined : asObj(parseObject(t));
      if (parsed) return resultPayload(parsed, depth + 1) ?? parsed;
    }
  }
  if ('rel_path' in o || 'files' in o || 'start_line' in o) return o;
  return undefined;
}

/** Read foci found in a successful read's result (the lines it returned). */
export function resultFociOf(tool: string, result: unknown, records: WorkspaceAgentFileActivity[], agentId: string | undefined, now: number): WorkspaceAgentFocus[] {
  const name = baseToolName(tool);
  if (name !== 'read_workspace_file' && name !== 'workspace_read_many') return [];
  const payload = resultPayload(result);
  if (!payload) return [];
  const root = text(payload, 'root') ?? records.find((r) => r.root !== undefined)?.root;
  const recordLabel = records.find((r) => r.agentLabel !== undefined)?.agentLabel;
  const label = agentLabelOf(payload) ?? recordLabel;
  const lines = (o: Obj | undefined) => {
    const from = posInt(o, 'start_line');
    if (from === undefined) return null;
    return { from, to: posInt(o, 'end_line') ?? from };
  };
  if (name === 'read_workspace_file') {
    const relPath = text(payload, 'rel_path') ?? records[0]?.relPath;
    const range = lines(payload);
    return relPath === undefined || !range ? [] : [readFocus(agentId, relPath, root, label, range.from, range.to, now)];
  }
  const out: WorkspaceAgentFocus[] = [];
  for (const entry of Array.isArray(payload.files) ? payload.files : []) {
    const e = asObj(entry);
    const relPath = text(e, 'rel_path');
    const range = lines(e);
    if (!e || typeof e.error === 'string' || relPath === undefined || !range) continue;
    out.push(readFocus(agentId, relPath, root, agentLabelOf(e) ?? label, range.from, range.to, now));
  }
  return out;
}

// ---- what a turn's events announce --------------------------------------------------------

/** On "tool-use-start" and every "tool-use-delta". */
export function announceToolCall(book: WorkspaceAgentBook, event: { tool: string; id?: string; args?: unknown }, agentId: string | undefined, now = Date.now()): void {
  const name = baseToolName(event.tool);
  const preview = editPreviewOf(event.tool, event.args, agentId, now);
  if (preview) {
    const key = event.id ?? [name, preview.relPath, preview.operation, (preview.oldText ?? preview.newText ?? preview.content ?? '').slice(0, 160)].join(':');
    if (!book.editKeys.has(key)) {
      book.editKeys.add(key);
      dispatchAgentEdit(preview);
    }
  }
  const records = fileActivitiesOf(event.tool, event.args, agentId, now);
  if (records.length === 0) return;
  const key = event.id ?? `${name}:${records.map((r) => `${r.kind}:${r.operation}:${r.relPath}`).join('|')}`;
  if (book.activityKeys.has(key)) return;
  book.activityKeys.add(key);
  if (event.id !== undefined) book.activityById.set(event.id, records);
  for (const record of records) dispatchAgentFileActivity(record);
  dispatchFociStaggered(argumentFociOf(event.tool, event.args, agentId, now));
}

/** On "tool-result". */
export function announceToolResult(book: WorkspaceAgentBook, event: { tool: string; id?: string; result?: unknown; isError?: boolean }, agentId: string | undefined, now = Date.now()): void {
  const records = event.id !== undefined ? (book.activityById.get(event.id) ?? []) : [];
  const failed = event.isError === true;
  if (!failed) dispatchFociStaggered(resultFociOf(event.tool, event.result, records, agentId, now));
  if (event.id === undefined) return;
  book.activityById.delete(event.id);
  for (const record of records) {
    if (record.kind === 'writing' && !failed) continue;
    const phase = failed ? 'failed' : 'success';
    dispatchAgentFileActivity({ ...record, phase, message: doneMessage(record.kind, record.operation, record.relPath, failed), at: now });
  }
}

/** On an "activity" event: the engine's report of a finished workspace write. */
export function announceActivityData(data: unknown, agentId: string | undefined, now = Date.now()): void {
  const d = asObj(data);
  const relPath = text(d, 'relPath');
  if (!d || d.kind !== 'workspace-write' || d.stage !== 'result' || relPath === undefined) return;
  const op = d.operation;
  const result = d.result;
  const operation: EditOperation =
    op === 'create' || result === 'created' ? 'create' : op === 'import' || result === 'imported' ? 'import' : op === 'edit' ? 'edit' : 'write';
  const success = result === 'written' || result === 'created' || result === 'imported';
  const at = typeof d.at === 'number' ? d.at : now;
  const message = doneMessage('writing', operation, relPath, !success);
  const root = text(d, 'root');
  const label = agentLabelOf(d);
  const phase = success ? 'success' : 'failed';
  dispatchAgentEdit(withCommon<WorkspaceAgentEdit>({ phase, operation, relPath, message, at }, agentId, root, label));
  dispatchAgentFileActivity(withCommon<WorkspaceAgentFileActivity>({ kind: 'writing', phase, operation, relPath, message, at }, agentId, root, label));
}
