import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { oskel } from '../../bridge';
import { openPdf } from '../viewer/pdfjs';
import { PdfTranslation, type TranslationState } from './pdfTranslation';

/** The page count of a stored PDF, read through the bridge and opened once; null on any failure. */
export async function countPdfPages(path: string): Promise<number | null> {
  try {
    const readPdf = oskel()?.library?.readPdf;
    if (!readPdf) return null;
    const task = await openPdf(new Uint8Array(await readPdf(path)));
    try {
      return (await task.promise).numPages;
    } finally {
      void task.destroy().catch(() => {});
    }
  } catch {
    return null;
  }
}

export interface PdfTranslationView extends TranslationState {
  setTargetLang: (code: string) => void;
  enable: (startPage: number) => void;
}

/** The translated view's page-by-page translation of the file at `path`. */
export function usePdfTranslation(path: string): PdfTranslationView {
  const [translation] = useState(() => new PdfTranslation(path, { translatePdf: () => oskel()?.library?.translatePdf, countPages: countPdfPages }));
  useEffect(() => translation.setFile(path), [translation, path]);
  useEffect(() => () => translation.dispose(), [translation]);
  const state = useSyncExternalStore(translation.subscribe, translation.getState);
  const setTargetLang = useCallback((code: string) => translation.setTargetLang(code), [translation]);
  const enable = useCallback((start: number) => translation.enable(start), [translation]);
  return useMemo(() => ({ ...state, setTargetLang, enable }), [state, setTargetLang, enable]);
}
