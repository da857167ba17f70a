// The Library section and its table.
export { LibrarySection } from './LibrarySection';
export { formatCompactCount, parseEngineDate } from './format';
export { OPEN_IMPORT_EVENT, SELECT_PAPER_EVENT, installLibraryEvents } from './libraryEvents';
