import { useCallback } from 'react';
import { useEngineClient } from '../../bridge';
import { openReader, pendingPdfPath, type Paper, type PaperDetail } from '../model';

/** A function that opens a paper's PDF in the reader: the stored file, or the copy made this run. */
export function useOpenPaperPdf(onError?: (error: unknown) => void) {
  const client = useEngineClient();
  return useCallback(
    async (paper: Paper) => {
      if (!client) return;
      const pending = pendingPdfPath(paper.id);
      const open = (filePath: string | undefined) => {
        if (filePath) openReader({ filePath, title: paper.title, paperId: paper.id });
      };
      if (!paper.pdf) return open(pending);
      try {
        const detail = (await client.references.get(paper.id)) as PaperDetail;
        open(detail?.files?.[0]?.path ?? pending);
      } catch (error) {
        if (pending) open(pending);
        else onError?.(error);
      }
    },
    [client, onError],
  );
}
