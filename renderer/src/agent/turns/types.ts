import type { AgentProviderId } from '../providers';
import type { PermissionRequestEvent } from '../client/events';
import type { EvidencePassage } from '../answer/evidence';

export type ActivityEntryStatus = 'in_progress' | 'started' | 'waiting' | 'completed' | 'failed';

export interface TurnActivityEntry {
  id: string;
  kind: 'tool' | 'progress' | 'activity';
  text: string;
  label?: string;
  status?: ActivityEntryStatus;
  node?: string;
  data?: unknown;
  input?: unknown;
  output?: unknown;
  startedAt?: number;
  endedAt?: number;
}

export type TurnTimelineItem = { kind: 'text'; id: string; text: string; at?: number } | { kind: 'activity'; activityId: string; at?: number };

export interface AgentToolSource {
  tool: string;
  label: string;
}

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  attachments?: string[];
  provider?: AgentProviderId;
  evidence?: EvidencePassage[];
  activities?: TurnActivityEntry[];
  timeline?: TurnTimelineItem[];
  sources?: AgentToolSource[];
  elapsedMs?: number;
  completedAt?: number;
  restored?: boolean;
  /** The answer stopped short without an end: the page went away while it streamed. */
  cut?: boolean;
}

/** The permission request awaiting an answer: the event's fields. */
export type PendingPermission = Omit<PermissionRequestEvent, 'kind'>;

export interface ChatConversationState {
  messages: ChatMessage[];
  streaming: boolean;
  activity: TurnActivityEntry[];
  status: string | null;
  startedAt: number | null;
  pendingPermission: PendingPermission | null;
  /** The answer to the pending permission is on its way to the engine. */
  permissionBusy: boolean;
  /** Why the last answer to the pending permission did not reach the engine. */
  permissionError: string | null;
  failed: boolean;
  cancelled: boolean;
  interrupted: boolean;
}

export interface TurnOptions {
  activityManuscriptId?: string | null;
  workingDirectory?: string;
  agentPrompt?: string;
  evidence?: EvidencePassage[];
}

export const EMPTY_STATE: ChatConversationState = Object.freeze({
  messages: [],
  streaming: false,
  activity: [],
  status: null,
  startedAt: null,
  pendingPermission: null,
  permissionBusy: false,
  permissionError: null,
  failed: false,
  cancelled: false,
  interrupted: false,
}) as ChatConversationState;
