// The records the engine streams for an agent turn, and the strict check every record passes
// before anything in the page sees it.

export type ActivityStatus = 'started' | 'completed' | 'failed' | 'waiting';

export interface PermissionScope {
  kind: 'workspace-file-write' | 'workspace-file-create' | 'workspace-file-import';
  root: string;
  path: string;
}

export interface EditDiff {
  path: string;
  unified: string;
  addedLines: number;
  removedLines: number;
  truncated: boolean;
}

export type AgentEvent =
  | { kind: 'stream-message'; text: string }
  | { kind: 'final-message'; text: string }
  | { kind: 'thinking-start'; node?: string; label?: string }
  | { kind: 'thinking'; text: string; node?: string }
  | { kind: 'progress'; text: string; node?: string; status?: ActivityStatus; label?: string }
  | { kind: 'activity'; text: string; node?: string; status?: ActivityStatus; label?: string; data?: unknown }
  | { kind: 'tool-use-start'; tool: string; id?: string; server?: string; args?: unknown; label?: string; dispatchReady?: boolean }
  | { kind: 'tool-use-delta'; tool: string; id?: string; server?: string; args?: unknown; label?: string; dispatchReady?: boolean; argsDelta?: string }
  | { kind: 'tool-result'; tool: string; id?: string; server?: string; result?: unknown; isError?: boolean }
  | {
      kind: 'permission-request';
      id: string;
      tool: string;
      input: unknown;
      title?: string;
      description?: string;
      blockedPath?: string;
      scope?: PermissionScope;
      diff?: EditDiff;
      suggestions?: unknown;
    }
  | { kind: 'done'; usage?: unknown }
  | { kind: 'error'; message: string };

export type AgentEventKind = AgentEvent['kind'];
export type PermissionRequestEvent = Extract<AgentEvent, { kind: 'permission-request' }>;

export interface AgentEventEnvelope {
  conversationId: string;
  turnId?: string;
  event: AgentEvent;
}

type Obj = Record<string, unknown>;
type Rule = (value: unknown) => boolean;

const str: Rule = (v) => typeof v === 'string';
const optStr: Rule = (v) => v === undefined || typeof v === 'string';
const optBool: Rule = (v) => v === undefined || typeof v === 'boolean';
const any: Rule = () => true;
const optStatus: Rule = (v) => v === undefined || v === 'started' || v === 'completed' || v === 'failed' || v === 'waiting';
const nonNegInt: Rule = (v) => typeof v === 'number' && Number.isInteger(v) && v >= 0;

const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

const ruleLists = new WeakMap<Record<string, Rule>, Array<[string, Rule]>>();

function exact(value: unknown, rules: Record<string, Rule>, required: string[] = [], skip?: string): boolean {
  if (!isObject(value)) return false;
  for (const key in value) if (key !== skip && !Object.hasOwn(rules, key)) return false;
  for (const key of required) if (!(key in value)) return false;
  let list = ruleLists.get(rules);
  if (!list) {
    list = Object.entries(rules);
    ruleLists.set(rules, list);
  }
  for (const [key, rule] of list) if (!rule(value[key])) return false;
  return true;
}

const scopeRule: Rule = (v) =>
  v === undefined ||
  (exact(v, { kind: (k) => k === 'workspace-file-write' || k === 'workspace-file-create' || k === 'workspace-file-import', root: str, path: str }, ['kind', 'root', 'path']));

const diffRule: Rule = (v) =>
  v === undefined ||
  exact(v, { path: str, unified: str, addedLines: nonNegInt, removedLines: nonNegInt, truncated: (t) => typeof t === 'boolean' }, [
    'path',
    'unified',
    'addedLines',
    'removedLines',
    'truncated',
  ]);

const toolStart = { id: optStr, server: optStr, tool: str, args: any, label: optStr, dispatchReady: optBool };

const EVENT_RULES: Record<string, { rules: Record<string, Rule>; required?: string[]; extra?: (e: Obj) => boolean }> = {
  'stream-message': { rules: { text: str } },
  'final-message': { rules: { text: str } },
  'thinking-start': { rules: { node: optStr, label: optStr } },
  thinking: { rules: { text: str, node: optStr } },
  progress: { rules: { text: str, node: optStr, status: optStatus, label: optStr } },
  activity: { rules: { text: str, node: optStr, status: optStatus, label: optStr, data: any } },
  'tool-use-start': { rules: toolStart },
  'tool-use-delta': {
    rules: { ...toolStart, argsDelta: optStr },
    extra: (e) => 'args' in e || typeof e.argsDelta === 'string',
  },
  'tool-result': { rules: { id: optStr, server: optStr, tool: str, result: any, isError: optBool } },
  'permission-request': {
    rules: { id: str, tool: str, input: any, title: optStr, description: optStr, blockedPath: optStr, scope: scopeRule, diff: diffRule, suggestions: any },
    required: ['input'],
  },
  done: { rules: { usage: any } },
  error: { rules: { message: str } },
};

export function isValidEvent(value: unknown): value is AgentEvent {
  if (!isObject(value) || typeof value.kind !== 'string') return false;
  const spec = Object.hasOwn(EVENT_RULES, value.kind) ? EVENT_RULES[value.kind] : undefined;
  if (!spec) return false;
  if (!exact(value, spec.rules, spec.required, 'kind')) return false;
  return spec.extra ? spec.extra(value) : true;
}

/** The envelope as a typed record, or null when any part of it is invalid. */
export function validateEnvelope(value: unknown): AgentEventEnvelope | null {
  if (!isObject(value)) return null;
  if (typeof value.conversationId !== 'string') return null;
  if ('turnId' in value && typeof value.turnId !== 'string') return null;
  if (!isValidEvent(value.event)) return null;
  const envelope: AgentEventEnvelope = { conversationId: value.conversationId, event: value.event };
  if (typeof value.turnId === 'string') envelope.turnId = value.turnId;
  return envelope;
}
