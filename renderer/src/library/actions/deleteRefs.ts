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
  /** Called after each paper with the number answered so far. */
  onProgress?(done: number, total: number): void;
}

// A paper the engine no longer knows is gone, which is what deleting it asked for.
const isGone = (error: unknown) => (error as { status?: number } | null)?.status === 404;

/** Deletes papers one after another; the ones that fail stay, with their collections. */
export async function deleteRefs(ids: readonly string[], deps: DeleteDeps): Promise<void> {
  const client = deps.client;
  if (!client) return;
  const deleted: string[] = [];
  let failed = 0;
  let lastError: unknown = null;
  deps.onProgress?.(0, ids.length);
  for (const [i, id] of ids.entries()) {
    try {
      await client.references.remove(id);
      deleted.push(id);
    } catch (error) {
      if (isGone(error)) {
        deleted.push(id);
      } else {
        failed++;
        lastError = error;
      }
    }
    if (deleted[deleted.length - 1] === id) {
      deps.forgetPdfPath(id);
      void Promise.resolve(deps.removePdfs?.(id)).catch(() => {});
    }
    deps.onProgress?.(i + 1, ids.length);
  }
  deps.clearSelection();
  deps.removePaperIds(deleted);
  deps.reload();
  const n = ids.length;
  if (failed > 0) deps.notifyError(lastError, `Couldn't delete ${failed} of ${n} reference${n === 1 ? '' : 's'}`);
  else if (deleted.length > 0) deps.notify(`Deleted ${deleted.length} reference${deleted.length === 1 ? '' : 's'}`, 'info');
}
