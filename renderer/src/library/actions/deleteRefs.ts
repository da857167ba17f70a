import { isNotFound } from '../../bridge';

export interface DeleteProgress {
  done: number;
  total: number;
}

export interface DeleteDeps {
  client: { references: { remove(id: string): Promise<void> } } | null;
  removePdfs?: (paperId: string) => Promise<unknown>;
  forgetPdfPath(id: string): void;
  clearSelection(): void;
  removePaperIds(ids: string[]): void;
  reload(): void;
  notify(text: string, tone: 'info'): void;
  notifyError(error: unknown, fallback: string): void;
  /** Told the ids that are gone, when any are. */
  onDeleted?(ids: string[]): void;
  /** Called after each paper with the number answered so far. */
  onProgress?(done: number, total: number): void;
}

/** Deletes papers one after another; the ones that fail stay, with their collections. */
export async function deleteRefs(ids: readonly string[], deps: DeleteDeps): Promise<void> {
  const client = deps.client;
  if (!client) return;
  const deleted: string[] = [];
  let failed = 0;
  let lastError: unknown = null;
  deps.onProgress?.(0, ids.length);
  for (const [i, id] of ids.entries()) {
    let gone = true;
    try {
      await client.references.remove(id);
    } catch (error) {
      // A paper the engine no longer knows is gone, which is what deleting it asked for.
      gone = isNotFound(error);
      if (!gone) {
        failed++;
        lastError = error;
      }
    }
    if (gone) {
      deleted.push(id);
      deps.forgetPdfPath(id);
      // The paper is gone; a stored PDF left behind only takes room.
      void Promise.resolve(deps.removePdfs?.(id)).catch((error: unknown) => console.error(`[library] the stored PDFs of deleted paper ${id} could not be removed:`, error));
    }
    deps.onProgress?.(i + 1, ids.length);
  }
  deps.clearSelection();
  deps.removePaperIds(deleted);
  if (deleted.length > 0) deps.onDeleted?.(deleted);
  deps.reload();
  const n = ids.length;
  if (failed > 0) deps.notifyError(lastError, `Couldn't delete ${failed} of ${n} reference${n === 1 ? '' : 's'}`);
  else if (deleted.length > 0) deps.notify(`Deleted ${deleted.length} reference${deleted.length === 1 ? '' : 's'}`, 'info');
}
