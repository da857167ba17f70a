// The reader alone on a page: it shows the latest `kivo:open-reader` target, and hands pdf.js to
// the page so a benchmark can run the bare library on the same file beside it.
import '../bridge/install';
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { EngineProvider } from '../bridge';
import { installTheme, ToastHost } from '../kit';
import { ReaderTab } from './ReaderTab';
import { prepareReader } from './index';
import { OPEN_READER_EVENT, type ReaderTarget } from './target';
import { loadPdfJs, openPdf, openPdfByRanges, RANGE_CHUNK } from './viewer';

Object.assign(window, { __pdfjs: { loadPdfJs, openPdf, openPdfByRanges, RANGE_CHUNK } });

const readerKey = (target: ReaderTarget) => target.filePath + (target.translate?.lang ?? '');

function ReaderHost() {
  const [target, setTarget] = useState<ReaderTarget | null>(null);
  useEffect(() => {
    let shown: string | null = null;
    const open = (event: Event) => {
      const next = (event as CustomEvent<ReaderTarget>).detail;
      // As the application's frame does: a reader about to mount starts its reads at once.
      if (readerKey(next) !== shown) prepareReader(next);
      shown = readerKey(next);
      setTarget(next);
    };
    window.addEventListener(OPEN_READER_EVENT, open);
    return () => window.removeEventListener(OPEN_READER_EVENT, open);
  }, []);
  return target ? <ReaderTab key={readerKey(target)} target={target} /> : null;
}

installTheme();
createRoot(document.getElementById('root')!).render(
  <EngineProvider>
    <ToastHost>
      <ReaderHost />
    </ToastHost>
  </EngineProvider>,
);
