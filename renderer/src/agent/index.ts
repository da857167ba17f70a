// The AI agent: its client, turns, tool contracts, stored conversations, answers and panel.
export { createAgentClient, type AgentClient } from './client/agentClient';
export type { AgentEvent, AgentEventEnvelope } from './client/events';
export * from './providers';
export { AgentPanel, chatScope, type AgentPanelProps, type AgentPage } from './panel/AgentPanel';
export { useAgentConversation, useResumeRecovery } from './turns/hooks';
export { selectionCut, agentEditRanges, editFoci, sameRoot, presenceLabel, type EditRange } from './tools/editRanges';
export {
  AGENT_EDITING_EVENT,
  AGENT_FILE_ACTIVITY_EVENT,
  AGENT_FOCUS_EVENT,
  onAgentEdit,
  onAgentFileActivity,
  onAgentFocus,
  dispatchAgentFocus,
  dispatchFociStaggered,
  baseName,
  type WorkspaceAgentEdit,
  type WorkspaceAgentFileActivity,
  type WorkspaceAgentFocus,
} from './tools/workspaceEvents';
export { aiActivityCounts, readAiActivity, AI_ACTIVITY_CHANGED } from './store/aiActivity';
export { workspaceFileLink, resolveWorkspaceLink } from './answer/links';
