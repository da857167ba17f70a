export interface DeleteDeps {
  client: { references: { remove(id: string): Promise<void> } } | null;
  removePdfs?: (paperId: string) => Promise<unknown>;
  forgetPdfPath(id: string): void;
  clearSelection(): void;
  removePaperIds(ids: string[]): void;
  reload(): void;
  notify(text: string, tone: 'info'): void;
  notifyError(error: unknown, fallback: string): void;
}

/** Deletes papers one after another; the ones that fail stay, with their collections. */
export async function deleteRefs(ids: readonly string[], deps: DeleteDeps): Promise<void> {
  const client = deps.client;
  if (!client) return;
  const deleted: string[] = [];
  let failed = 0;
  let lastError: unknown = null;
  for (const id of ids) {
    try {
      await client.references.remove(id);
      deleted.push(id);
      deps.forgetPdfPath(id);
      void Promise.resolve(deps.removePdfs?.(id)).catch(() => {});
    } catch (error) {
      failed++;
      lastError = error;
    }
  }
  deps.clearSelection();
  deps.removePaperIds(deleted);
  deps.reload();
  const n = ids.length;
  if (failed > 0) deps.notifyError(lastError, `Couldn't delete ${failed} of ${n} reference${n === 1 ? '' : 's'}`);
  else if (deleted.length > 0) deps.notify(`Deleted ${deleted.length} reference${deleted.length === 1 ? '' : 's'}`, 'info');
}
