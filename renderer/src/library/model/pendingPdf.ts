import type { Paper } from './paper';

// PDFs copied into the store during this run, so a paper's PDF opens before the engine's list says so.
const pending = new Map<string, string>();

export function rememberPdfPath(id: string, path: string): void {
  if (id === '' || path === '') return;
  pending.set(id, path);
}

export function forgetPdfPath(id: string): void {
  pending.delete(id);
}

export const pendingPdfPath = (id: string): string | undefined => pending.get(id);

export function hasOpenablePdf(paper: Paper, indexingNow: boolean): boolean {
  return paper.pdf || indexingNow || pending.has(paper.id);
}
