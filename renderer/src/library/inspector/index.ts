// The Library's right panel.
export { LibraryInspector, type InspectorTab, type AgentSlot } from './LibraryInspector';
export type { InspectorProps } from './types';
export { useCopyFeedback, useCitationMetadata, useCitedReferences, useAbstractTranslation, useAttachPdf } from './hooks';
