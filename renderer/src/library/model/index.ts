// The library's data layer: records, the papers list, collections, table state and PDFs stored this run.
export * from './paper';
export * from './table';
export * from './collections';
export * from './pendingPdf';
export * from './papers';
export { useCachedLoad, type LoadCache, type CachedLoad, type CachedLoadOptions } from './useCachedLoad';
export * from './reader';
