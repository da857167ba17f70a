// The fixed vocabulary of the agent's tools: library tools of the engine, tools over the open
// workspace, and the external agent programs listed as integrations. Checked once at load.

export type WorkspaceCapability = 'read' | 'write' | 'compile' | 'history' | 'internal';

export interface WorkspaceToolEntry {
  tool: string;
  capability: WorkspaceCapability;
  label: string;
}

export interface EngineToolEntry {
  tool: string;
  label: string;
}

export interface IntegrationEntry {
  integration: string;
  displayName: string;
}

export const ENGINE_TOOL_CONTRACT: readonly EngineToolEntry[] = [
  { tool: 'search_papers', label: 'Searching papers' },
  { tool: 'suggest_citations', label: 'Finding citations' },
  { tool: 'find_evidence', label: 'Finding evidence' },
  { tool: 'list_project_papers', label: 'Reading your library' },
  { tool: 'get_paper_context', label: 'Reading paper' },
  { tool: 'get_full_document_text', label: 'Reading full paper' },
  { tool: 'discover_papers', label: 'Discovering papers' },
  { tool: 'search_venues', label: 'Finding venues' },
];

export const WORKSPACE_TOOL_CONTRACT: readonly WorkspaceToolEntry[] = [
  { tool: 'get_current_app_context', capability: 'read', label: 'Reading app context' },
  { tool: 'list_authorized_workspaces', capability: 'read', label: 'Reading workspace' },
  { tool: 'workspace_info', capability: 'read', label: 'Reading workspace' },
  { tool: 'list_workspace_files', capability: 'read', label: 'Reading workspace' },
  { tool: 'search_workspace_files', capability: 'read', label: 'Searching workspace' },
  { tool: 'stat_workspace_file', capability: 'read', label: 'Reading workspace' },
  { tool: 'check_workspace_files', capability: 'read', label: 'Checking files' },
  { tool: 'read_workspace_file', capability: 'read', label: 'Reading workspace' },
  { tool: 'workspace_read_many', capability: 'read', label: 'Reading workspace' },
  { tool: 'create_workspace_file', capability: 'write', label: 'Creating files' },
  { tool: 'apply_workspace_edit', capability: 'write', label: 'Editing files' },
  { tool: 'import_workspace_attachment', capability: 'internal', label: 'Importing files' },
  { tool: 'write_workspace_file', capability: 'write', label: 'Editing files' },
  { tool: 'compile_workspace_latex', capability: 'compile', label: 'Compiling workspace' },
  { tool: 'save_workspace_version', capability: 'history', label: 'Saving version' },
  { tool: 'list_workspace_versions', capability: 'history', label: 'Reading history' },
  { tool: 'get_workspace_version_diff', capability: 'history', label: 'Reading diff' },
  { tool: 'workspace_revert', capability: 'write', label: 'Reverting workspace' },
];

export const MCP_INTEGRATIONS = ['codexCLI', 'claudeCodeCLI', 'claudeDesktop', 'geminiCLI', 'antigravity', 'openCodeCLI', 'kiroCLI'] as const;

export const INTEGRATION_CONTRACT: readonly IntegrationEntry[] = [
  { integration: 'codexCLI', displayName: 'Codex CLI' },
  { integration: 'claudeCodeCLI', displayName: 'Claude Code' },
  { integration: 'claudeDesktop', displayName: 'Claude Desktop' },
  { integration: 'geminiCLI', displayName: 'Gemini CLI' },
  { integration: 'antigravity', displayName: 'Antigravity' },
  { integration: 'openCodeCLI', displayName: 'OpenCode CLI' },
  { integration: 'kiroCLI', displayName: 'Kiro CLI' },
];

const CAPABILITIES: readonly string[] = ['read', 'write', 'compile', 'history', 'internal'];

/** Throws the first fault found in the three tables. */
export function validateContracts(
  workspace: readonly WorkspaceToolEntry[] = WORKSPACE_TOOL_CONTRACT,
  engine: readonly EngineToolEntry[] = ENGINE_TOOL_CONTRACT,
  integrations: readonly IntegrationEntry[] = INTEGRATION_CONTRACT,
): void {
  const seen = new Set<string>();
  for (const { tool, capability, label } of workspace) {
    if (tool.trim() === '') throw new Error('workspace resource tool contract has an empty name');
    if (!CAPABILITIES.includes(capability)) throw new Error(`workspace resource tool ${tool} has an unknown capability`);
    if (label.trim() === '') throw new Error(`workspace resource tool ${tool} has an empty activity label`);
    if (seen.has(tool)) throw new Error(`workspace resource tool contract has a duplicate tool: ${tool}`);
    seen.add(tool);
  }
  seen.clear();
  for (const { tool, label } of engine) {
    if (tool.trim() === '') throw new Error('engine MCP tool contract has an empty name');
    if (label.trim() === '') throw new Error(`engine MCP tool ${tool} has an empty activity label`);
    if (seen.has(tool)) throw new Error(`engine MCP tool contract has a duplicate tool: ${tool}`);
    seen.add(tool);
  }
  seen.clear();
  for (const { integration, displayName } of integrations) {
    if (!(MCP_INTEGRATIONS as readonly string[]).includes(integration)) {
      throw new Error(`agent MCP integration contract has an unknown integration: ${integration}`);
    }
    if (displayName.trim() === '') throw new Error(`agent MCP integration ${integration} has an empty display name`);
    if (seen.has(integration)) throw new Error(`agent MCP integration contract has a duplicate integration: ${integration}`);
    seen.add(integration);
  }
  for (const integration of MCP_INTEGRATIONS) {
    if (!seen.has(integration)) throw new Error(`agent MCP integration contract is missing: ${integration}`);
  }
}

const WORKSPACE_LABELS = new Map(WORKSPACE_TOOL_CONTRACT.map((e) => [e.tool, e.label]));
const ENGINE_LABELS = new Map(ENGINE_TOOL_CONTRACT.map((e) => [e.tool, e.label]));

const WEB_TOOLS: Record<string, { label: string; detail: string }> = {
  web_search: { label: 'Searching the web', detail: 'query' },
  WebSearch: { label: 'Searching the web', detail: 'query' },
  web_fetch: { label: 'Reading a web page', detail: 'url' },
  WebFetch: { label: 'Reading a web page', detail: 'url' },
};

/** The tool name without a server prefix ("server__tool" → "tool"). */
export function baseToolName(tool: string): string {
  const cut = tool.lastIndexOf('__');
  if (cut === -1) return tool;
  const rest = tool.slice(cut + 2);
  return rest === '' ? tool : rest;
}

/** The contract label of a tool: the workspace contract's first, then the engine's. */
export function contractToolLabel(tool: string): string | undefined {
  const name = baseToolName(tool);
  return WORKSPACE_LABELS.get(name) ?? ENGINE_LABELS.get(name);
}

export function isWorkspaceTool(tool: string): boolean {
  return WORKSPACE_LABELS.has(baseToolName(tool));
}

/** The label of a web tool, with its detail (a query or an address) when the arguments hold one. */
export function webToolLabel(tool: string, args?: unknown, withDetail = true): string | undefined {
  const web = WEB_TOOLS[baseToolName(tool)];
  if (!web) return undefined;
  if (!withDetail || typeof args !== 'object' || args === null || Array.isArray(args)) return web.label;
  const detail = (args as Record<string, unknown>)[web.detail];
  if (typeof detail !== 'string' || detail.trim() === '') return web.label;
  const text = detail.trim();
  return `${web.label}: ${text.length > 80 ? `${text.slice(0, 79)}…` : text}`;
}

validateContracts();
