// The PDF reader's public surface. `ReaderTab` itself is loaded on demand through `loadReader`.
export { openReader, OPEN_READER_EVENT, type PdfRect, type ReaderTarget } from './target';
export { TRANSLATION_LANGUAGES, languageFlag, type TranslationLanguage } from './languages';
export { ReaderAgentPanelContext, type ReaderAgentPanelProps, type ReaderViewContext } from './agentSlot';

export const loadReader = () => import('./ReaderTab');
