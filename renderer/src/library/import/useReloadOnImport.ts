import { useEffect, useRef } from 'react';
import { useImportQueue } from './ImportQueueProvider';

export const IMPORT_RELOAD_MS = 1_000;

/**
 * Reloads a list when the import queue's version grows, at most once a second: a drop of many
 * PDFs grows the version twice per file, and each reload is a full list request.
 */
export function useReloadOnImport(reload: () => void): void {
  const { version } = useImportQueue();
  const seen = useRef(version);
  const last = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => () => clearTimeout(timer.current ?? undefined), []);
  useEffect(() => {
    if (version === seen.current || version <= 0) return;
    seen.current = version;
    if (timer.current !== null) return;
    const wait = last.current + IMPORT_RELOAD_MS - Date.now();
    const run = () => {
      timer.current = null;
      last.current = Date.now();
      latest.current();
    };
    if (wait <= 0) run();
    else timer.current = setTimeout(run, wait);
  }, [version]);
}
