// Actions whose part of the application is not in this build yet. Each is shown disabled with
// UNAVAILABLE_HINT (or left out where a disabled control cannot exist), so none silently does
// nothing. Set an entry to true when its part lands.
export type Feature = 'settings' | 'importReferences' | 'paperResults' | 'findCitations' | 'explainWithAi' | 'aiPanel';

export const AVAILABLE: Readonly<Record<Feature, boolean>> = {
  settings: true,
  importReferences: true,
  paperResults: true,
  findCitations: true,
  explainWithAi: true,
  aiPanel: true,
};

export const UNAVAILABLE_HINT = 'Not available in this build yet';
