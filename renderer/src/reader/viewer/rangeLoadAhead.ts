// Loads of stored documents started from a head read ahead, before their reader mounted: pdf.js
// then reads the cross-reference and the first page's objects while the tab is being drawn. Keyed
// by the head's first piece, which only that head holds.
import type { PdfLoadingTask } from './pdfjs';

const started = new WeakMap<Uint8Array, Promise<PdfLoadingTask>>();

export function keepLoadAhead(first: Uint8Array, task: Promise<PdfLoadingTask>): void {
  // The reader that takes it shows the failure; this only keeps it from going unheard meanwhile.
  task.catch((error: unknown) => console.warn('[reader] a document could not be opened ahead of its reader', error));
  started.set(first, task);
}

/** The load started from the head whose first piece is `first`, taken once by its reader. */
export function claimLoadAhead(first: Uint8Array): Promise<PdfLoadingTask> | undefined {
  const task = started.get(first);
  started.delete(first);
  return task;
}

/** Tears down a load started ahead that no reader took. */
export function dropLoadAhead(first: Uint8Array): void {
  const task = claimLoadAhead(first);
  // One that failed to start was logged when it failed.
  task?.then(
    (t) => t.destroy().catch((error: unknown) => console.warn('[reader] a document opened ahead of its reader could not be closed', error)),
    () => {},
  );
}
