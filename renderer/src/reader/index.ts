// The PDF reader's public surface. `ReaderTab` itself is loaded on demand through `loadReader`.
import type { ReaderTarget } from './target';
import { readHeadAhead } from './viewer/fileHead';
import { warmPdfJs } from './viewer/pdfjs';
import { warmUpWhenIdle } from './viewer/warmUp';

export { openReader, OPEN_READER_EVENT, type PdfRect, type ReaderTarget } from './target';
export { TRANSLATION_LANGUAGES, languageFlag, type TranslationLanguage } from './languages';
export { ReaderAgentPanelContext, type ReaderAgentPanelProps, type ReaderViewContext } from './agentSlot';

export const loadReader = () => import('./ReaderTab');

/** pdf.js and the reader's own code made ready while the application is idle, for the first paper opened. */
export const warmUpReaderWhenIdle = () => warmUpWhenIdle(loadReader);

/**
 * Starts what a reader tab for `target` needs first, as the tab is asked for: the file's first
 * pieces and pdf.js then load while the tab is being drawn rather than after it has mounted. A
 * translated view reads no file of its own.
 */
export function prepareReader(target: ReaderTarget): void {
  if (!target.translate) readHeadAhead(target.filePath);
  // The reader's own start waits for pdf.js again and shows a failure there.
  warmPdfJs().catch((error: unknown) => console.warn('[reader] pdf.js could not be started ahead of a reader', error));
}
