import type { AgentProviderId } from '../providers';
import type { AgentEvent, AgentEventEnvelope } from './events';

export interface AgentConfig {
  provider: AgentProviderId;
  modelByProvider: Partial<Record<AgentProviderId, string | null>>;
  webAccessEnabled: boolean;
}

export interface AgentProviderStatus {
  id: AgentProviderId;
  installed: boolean;
  authenticated: boolean;
  detail?: string;
  status?: string;
}

export interface AgentModel {
  provider: AgentProviderId;
  id: string;
  label: string;
  isDefault?: boolean;
  detail?: string;
}

export interface AgentSendRequest {
  conversationId: string;
  provider: AgentProviderId;
  prompt: string;
  model?: string;
  turnId: string;
  workingDirectory?: string;
  attachments?: string[];
  webTools?: boolean;
}

export interface AgentConversationSummary {
  id: string;
  title?: string;
  updatedAt: number;
  titleCustom?: boolean;
}

export interface AgentTranscriptMessage {
  role: 'user' | 'assistant';
  text: string;
  events?: AgentEvent[];
}

export type PermissionDecision = 'allow' | 'always-allow' | 'deny';

export interface McpIntegrationStatus {
  integration: string;
  configPath: string;
  active: boolean;
  installed: boolean;
  configIssue: string;
  verified?: boolean;
  verifyIssue?: string;
}

export interface PermissionGrant {
  id: string;
  conversationId: string;
  scope?: { path?: string };
  provider?: string;
}

export type { AgentEvent, AgentEventEnvelope };
