// The version tab of the workspace and the version it shows.
import type { VersionEntry } from '../../bridge';
import { versionTitle } from '../../bridge/versions';
import type { WorkspaceTab } from '../tabs';

export const VERSION_TAB_ID = 'version';

export interface ActiveVersion {
  root: string;
  hash: string;
  shortHash: string;
  title: string;
  date: string;
  revealPath?: string;
}

/** The tab that shows `version` (one per workspace: opening another replaces it). */
export function versionTab(root: string, version: VersionEntry, revealPath?: string): Omit<WorkspaceTab, 'preview'> {
  const title = versionTitle(version.message, version.date);
  return {
    id: VERSION_TAB_ID,
    kind: 'version',
    title,
    payload: { root, hash: version.hash, shortHash: version.shortHash, message: title, date: version.date, ...(revealPath ? { revealPath } : {}) },
  };
}

const str = (v: unknown) => (typeof v === 'string' ? v : undefined);

export function activeVersionOf(tab: WorkspaceTab | undefined, workspaceRoot: string | null): ActiveVersion | null {
  if (!tab || tab.kind !== 'version') return null;
  const hash = str(tab.payload.hash);
  const root = str(tab.payload.root) ?? workspaceRoot;
  if (!hash || !root) return null;
  return {
    root,
    hash,
    shortHash: str(tab.payload.shortHash) ?? hash.slice(0, 7),
    title: str(tab.payload.message) ?? tab.title,
    date: str(tab.payload.date) ?? '',
    revealPath: str(tab.payload.revealPath),
  };
}
