// The local agents' statuses as the settings show them, and the MCP integration rows.
import { useCallback, useEffect, useRef, useState } from 'react';

export interface ProviderStatus {
  id: string;
  installed?: boolean;
  authenticated?: boolean;
  status?: string;
  detail?: string;
}

export interface McpStatus {
  integration: string;
  configPath?: string;
  [key: string]: unknown;
}

/** The part of the agent bridge the settings use; every member may be missing. */
export interface SettingsAgent {
  providers?: () => Promise<ProviderStatus[]>;
  probe?: (provider?: string, options?: { force?: boolean }) => Promise<ProviderStatus[]>;
  onProviderStatus?: (cb: (status: ProviderStatus) => void) => () => void;
  mcpConnectionStatuses?: () => Promise<unknown[]>;
  mcpIntegrationStatuses?: () => Promise<McpStatus[]>;
  mcpIntegrationStatus?: (integration: string) => Promise<McpStatus>;
  onMcpConnectionStatus?: (cb: (status: unknown) => void) => () => void;
}

const loginHint = (id: string) => `Run \`${id} login\``;

/** The status text of one provider row. */
export function providerStatusText(s: ProviderStatus): string {
  switch (s.status) {
    case 'connected':
      return 'Connected';
    case 'ready':
      return 'Ready';
    case 'checking':
      return 'Checking connection...';
    case 'not-installed':
      return 'Not installed';
    case 'not-authenticated':
      return s.detail || loginHint(s.id);
    case 'not-connected':
      return s.detail || 'Could not connect';
    case 'external-config':
      return 'Configured externally';
  }
  if (s.authenticated) return 'Signed in';
  if (s.installed) return s.detail || loginHint(s.id);
  return 'Not installed';
}

export function providerDotColor(s: ProviderStatus): string {
  if (s.status === 'connected') return 'var(--color-success)';
  if (s.status === 'checking' || s.authenticated || s.installed) return 'var(--color-warning)';
  return 'var(--text-tertiary)';
}

/** Statuses loaded when shown and probed once; `refresh` probes again, forced. Late replies after closing are dropped. */
export function useProviderStatuses(agent: SettingsAgent | undefined) {
  const [statuses, setStatuses] = useState<Map<string, ProviderStatus>>(new Map());
  const [refreshing, setRefreshing] = useState(false);
  const mounted = useRef(true);
  const merge = useCallback((list: unknown) => {
    if (!Array.isArray(list)) return;
    setStatuses((old) => {
      const next = new Map(old);
      for (const s of list as ProviderStatus[]) if (s && typeof s.id === 'string') next.set(s.id, s);
      return next;
    });
  }, []);
  useEffect(() => {
    let live = true;
    const take = (list: unknown) => live && merge(list);
    agent?.providers?.().then(take, () => {});
    agent?.probe?.().then(take, () => {});
    const stop = agent?.onProviderStatus?.((s) => take([s]));
    mounted.current = true;
    return () => {
      live = false;
      mounted.current = false;
      stop?.();
    };
  }, [agent, merge]);
  const refresh = useCallback(async () => {
    if (!agent?.probe) return;
    setRefreshing(true);
    try {
      const list = await agent.probe(undefined, { force: true });
      if (mounted.current) merge(list);
    } catch {
      // The rows keep their last state.
    } finally {
      if (mounted.current) setRefreshing(false);
    }
  }, [agent, merge]);
  return { statuses, refreshing, refresh, canProbe: Boolean(agent?.probe) };
}

/** The MCP integration rows: connection statuses first, then the integration list, merged. */
export function useMcpStatuses(agent: SettingsAgent | undefined) {
  const [state, setState] = useState<{ loading: boolean; rows: McpStatus[] }>({ loading: Boolean(agent), rows: [] });
  useEffect(() => {
    if (!agent) {
      setState({ loading: false, rows: [] });
      return;
    }
    let live = true;
    void (async () => {
      const connections = ((await agent.mcpConnectionStatuses?.().catch(() => [])) ?? []) as McpStatus[];
      const rows = ((await agent.mcpIntegrationStatuses?.().catch(() => [])) ?? []) as McpStatus[];
      const byName = new Map(connections.filter((c) => c && typeof c.integration === 'string').map((c) => [c.integration, c]));
      if (live) setState({ loading: false, rows: rows.filter((r) => r && typeof r.integration === 'string').map((r) => ({ ...r, ...byName.get(r.integration) })) });
    })();
    const stop = agent.onMcpConnectionStatus?.((status) => {
      const s = status as McpStatus;
      if (live && s && typeof s.integration === 'string') setState((old) => ({ ...old, rows: old.rows.map((r) => (r.integration === s.integration ? { ...r, ...s } : r)) }));
    });
    return () => {
      live = false;
      stop?.();
    };
  }, [agent]);
  return state;
}
