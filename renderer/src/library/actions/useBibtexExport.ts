import { useCallback, useRef, useState } from 'react';
import { oskel, useEngineClient } from '../../bridge';

/** Exports references as BibTeX through the native save dialog; one run at a time. */
export function useBibtexExport() {
  const client = useEngineClient();
  const [exporting, setExporting] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const running = useRef(false);
  const run = useCallback(
    async ({ paperIds, filename }: { paperIds?: string[]; filename: string }) => {
      if (!client || running.current) return;
      running.current = true;
      setExporting(true);
      setStatus('Exporting…');
      try {
        const reply = (await client.admin.exportReferences('bibtex', paperIds)) as { content?: string } | undefined;
        const content = reply?.content ?? '';
        if (content.trim() === '') {
          setStatus('Nothing to export — those references no longer exist.');
          return;
        }
        const save = oskel()?.library?.saveTextFile;
        const path = save ? await save(filename, content) : null;
        setStatus(path ? `Saved to ${path}` : 'Export cancelled.');
      } catch (error) {
        setStatus(`Export failed: ${error instanceof Error ? error.message : String(error)}`);
      } finally {
        running.current = false;
        setExporting(false);
      }
    },
    [client],
  );
  const reset = useCallback(() => {
    setExporting(false);
    setStatus(null);
  }, []);
  return { exporting, status, run, reset };
}
