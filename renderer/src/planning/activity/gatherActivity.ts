// Gathers every manuscript's activity through the host bridge. A version's hash names content
// that never changes, so its changed files are read once per folder and hash for the page's life;
// only the version lists are asked for again on each run. Host requests are capped, so twenty
// manuscripts of fifty versions never start a thousand git runs at once.
import type { VersionEntry } from '../../bridge';
import { createLimiter, parseVersionDiff } from '../../bridge/versions';
import { aiTurnsByManuscript, buildActivityDays, type ActivityDay, type FileChange, type VersionActivity } from './activityModel';

export interface ActivitySource {
  listVersions?: (root: string) => Promise<VersionEntry[]>;
  versionDiff?: (root: string, hash: string) => Promise<string>;
  /** The AI activity log's entries. */
  aiEntries: () => ReadonlyArray<{ manuscriptId: string; date: string; createdAt?: string }>;
}

export const ACTIVITY_CONCURRENCY = 6;

export interface ActivityGatherer {
  gather(manuscripts: ReadonlyArray<{ id: string; root?: string }>): Promise<ActivityDay[]>;
  /** Host requests made so far (version lists and diffs), for measurements. */
  requests(): number;
}

export function createActivityGatherer(source: ActivitySource, limit = createLimiter(ACTIVITY_CONCURRENCY)): ActivityGatherer {
  const filesByVersion = new Map<string, Promise<FileChange[] | null>>();
  let requests = 0;
  const ask = <T,>(task: () => Promise<T>) =>
    limit(() => {
      requests++;
      return task();
    });

  const changedFiles = (root: string, hash: string): Promise<FileChange[] | null> => {
    const diff = source.versionDiff;
    if (!diff) return Promise.resolve(null);
    const key = `${root}\u0000${hash}`;
    let pending = filesByVersion.get(key);
    if (!pending) {
      pending = ask(() => diff(root, hash)).then(
        (text) => parseVersionDiff(text).map((f) => ({ path: f.path, added: f.added, removed: f.removed })),
        () => {
          // A diff that could not be read is asked for again by the next run.
          filesByVersion.delete(key);
          return null;
        },
      );
      filesByVersion.set(key, pending);
    }
    return pending;
  };

  const versionsOf = async (root: string): Promise<VersionActivity[]> => {
    let list: VersionEntry[];
    try {
      list = await ask(() => source.listVersions!(root));
    } catch {
      return [];
    }
    return Promise.all(
      (Array.isArray(list) ? list : [])
        .filter((v) => typeof v?.date === 'string' && Number.isFinite(Date.parse(v.date)))
        .map(async (v) => ({ date: v.date, files: await changedFiles(root, v.hash) })),
    );
  };

  return {
    async gather(manuscripts) {
      const withRoot = manuscripts.filter((m): m is { id: string; root: string } => typeof m.root === 'string' && m.root !== '');
      if (!source.listVersions || withRoot.length === 0) return [];
      const turns = aiTurnsByManuscript(source.aiEntries(), new Set(withRoot.map((m) => m.id)));
      const perManuscript = await Promise.all(
        withRoot.map(async (m) => buildActivityDays(m.id, await versionsOf(m.root), turns.get(m.id) ?? new Map())),
      );
      return perManuscript.flat();
    },
    requests: () => requests,
  };
}
