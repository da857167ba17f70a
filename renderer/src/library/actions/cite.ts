import type { ManuscriptChoice } from './manuscripts';

export interface CiteSummary {
  text: string;
  error: boolean;
}

export const BIB_SYNCED_EVENT = 'oskel:bib-synced';

export interface CiteDeps {
  client: {
    manuscripts: {
      linkPaper(id: string, paperId: string): Promise<unknown>;
      syncBibliography(id: string): Promise<{ rel_path?: string; entries?: number } | undefined>;
    };
  } | null;
  openRoot?: (root: string) => Promise<unknown>;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/**
 * Has the engine rewrite the manuscript's references.bib and tells open workspaces to re-read
 * their files. No version is saved first: the engine rewrites only its own block of the file,
 * and the automatic version after the next save keeps the result.
 */
export async function syncBibliography(deps: CiteDeps, manuscriptId: string): Promise<{ rel_path: string; entries: number }> {
  if (!deps.client) throw new Error('Local engine not reachable');
  const reply = await deps.client.manuscripts.syncBibliography(manuscriptId);
  const synced = { rel_path: reply?.rel_path ?? 'references.bib', entries: Number(reply?.entries ?? 0) || 0 };
  window.dispatchEvent(new CustomEvent(BIB_SYNCED_EVENT, { detail: { relPath: synced.rel_path } }));
  return synced;
}

/** Links the papers to the manuscript one by one, then rewrites its references.bib. */
export async function citeToManuscript(ids: readonly string[], manuscript: ManuscriptChoice, deps: CiteDeps): Promise<CiteSummary> {
  const client = deps.client;
  if (!client || ids.length === 0) return { text: '', error: true };
  let linked = 0;
  let failed = 0;
  let lastError: unknown = null;
  for (const id of ids) {
    try {
      await client.manuscripts.linkPaper(manuscript.manuscript_id, id);
      linked++;
    } catch (error) {
      failed++;
      lastError = error;
    }
  }
  const title = manuscript.title;
  if (linked === 0) {
    const tail = lastError !== null ? `: ${messageOf(lastError)}` : '.';
    return { text: `Couldn’t add to “${title}” — the engine refused all ${plural(failed, 'link', 'links')}${tail}`, error: true };
  }
  const r = `Added ${plural(linked, 'reference', 'references')} to “${title}”${failed > 0 ? ` · ${failed} failed` : ''}`;
  const root = manuscript.root;
  if (!root) return { text: `${r} — set a project folder in the Workspace to write references.bib.`, error: false };
  try {
    const opened = deps.openRoot ? await deps.openRoot(root) : null;
    if (opened === null || opened === undefined || opened === '') return { text: `${r} — folder access declined, references.bib not written.`, error: false };
    const synced = await syncBibliography(deps, manuscript.manuscript_id);
    return { text: `${r} — ${synced.rel_path} updated (${plural(synced.entries, 'entry', 'entries')}).`, error: false };
  } catch (error) {
    return { text: `${r}, but writing references.bib failed: ${messageOf(error)}`, error: true };
  }
}
