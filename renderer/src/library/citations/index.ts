// Common citations: the view, its data hook and the formatters the network shares.
export { CommonCitationsView, type CommonCitationsViewProps } from './CommonCitationsView';
export { useCommonCitations, createCommonCitationsLoader, type CommonCitationsState } from './commonCitations';
export * from './format';
