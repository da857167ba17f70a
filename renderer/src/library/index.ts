// The research library area: the section the frame mounts, the import queue it provides, and
// the actions other areas reuse.
import './library.css';

export { LibrarySection, OPEN_IMPORT_EVENT, SELECT_PAPER_EVENT } from './section';
export { ImportQueueProvider, ImportProgressToast, useImportQueue, useOptionalImportQueue, useAddByDoi, useDoiField, useReloadOnImport } from './import';
export { ManuscriptSourceProvider, useOpenPaperPdf, syncBibliography, BIB_SYNCED_EVENT, type ManuscriptSource, type ManuscriptChoice } from './actions';
export { loadNetworkAheadWhenIdle } from './network/loadAhead';
