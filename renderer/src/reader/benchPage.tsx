// The reader alone on a page: it shows the latest `kivo:open-reader` target, and hands pdf.js to
// the page so a benchmark can run the bare library on the same file beside it.
import '../bridge/install';
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { EngineProvider } from '../bridge';
import { installTheme, ToastHost } from '../kit';
import { ReaderTab } from './ReaderTab';
import { OPEN_READER_EVENT, type ReaderTarget } from './target';
import { loadPdfJs, openPdf, openPdfByRanges, RANGE_CHUNK } from './viewer';

Object.assign(window, { __pdfjs: { loadPdfJs, openPdf, openPdfByRanges, RANGE_CHUNK } });

function ReaderHost() {
  const [target, setTarget] = useState<ReaderTarget | null>(null);
  useEffect(() => {
    const open = (event: Event) => setTarget((event as CustomEvent<ReaderTarget>).detail);
    window.addEventListener(OPEN_READER_EVENT, open);
    return () => window.removeEventListener(OPEN_READER_EVENT, open);
  }, []);
  return target ? <ReaderTab key={target.filePath + (target.translate?.lang ?? '')} target={target} /> : null;
}

installTheme();
createRoot(document.getElementById('root')!).render(
  <EngineProvider>
    <ToastHost>
      <ReaderHost />
    </ToastHost>
  </EngineProvider>,
);
