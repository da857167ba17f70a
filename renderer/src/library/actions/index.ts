// Operations on library papers used from more than one place.
export { citeToManuscript, syncBibliography, BIB_SYNCED_EVENT, type CiteSummary, type CiteDeps } from './cite';
export { deleteRefs, type DeleteDeps, type DeleteProgress } from './deleteRefs';
export { useOpenPaperPdf } from './useOpenPaperPdf';
export { useBibtexExport } from './useBibtexExport';
export { ReferenceContextMenu } from './ReferenceContextMenu';
export { CiteSummaryBanner } from './CiteSummaryBanner';
export { NewCollectionEntry } from './NewCollectionEntry';
export { ManuscriptSourceProvider, useManuscriptChoices, type ManuscriptChoice, type ManuscriptSource } from './manuscripts';
export { safeExternalUrl, doiUrl, DOI_RESOLVER } from './links';
