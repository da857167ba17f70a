// Imports into the library: the queue, its provider, the dialog, the empty panel and the toast.
export { ImportQueueProvider, useImportQueue, useOptionalImportQueue, type ImportQueueValue } from './ImportQueueProvider';
export { ImportDialog } from './ImportDialog';
export { EmptyLibraryPanel } from './EmptyLibraryPanel';
export { ImportProgressToast, importSummary } from './ImportProgressToast';
export { useReloadOnImport } from './useReloadOnImport';
export { useAddByDoi, useDoiField, type AddByDoiReply } from './useAddByDoi';
export { droppedFiles } from './fileChooser';
export { freshPaperId } from './importQueue';
export type { ImportQueueItem, ImportCounts, IndexJob, ImportInput } from './importQueue';
