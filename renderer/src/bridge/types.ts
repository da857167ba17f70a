// Records exchanged with the native shell, as the front end reads them.

export interface EngineStatus {
  status: 'starting' | 'warming' | 'ready' | 'restarting' | 'failed';
  generation: number;
  reason?: string;
}

/** The engine's address and bearer token, as handed out by the shell. */
export interface EngineInfo {
  baseUrl: string;
  token: string;
}

export interface ProjectTreeNode {
  name: string;
  path: string;
  type: 'file' | 'dir';
  children?: ProjectTreeNode[];
  editable?: boolean;
}

export interface OpenedProject {
  root: string;
  name: string;
  tree: ProjectTreeNode[];
  isNew?: boolean;
}

export interface CompileResult {
  pdfPath: string;
  pdfDataUrl: string;
  compiler: string;
  log: string;
  dependencies?: string[];
}

export interface CompileProgressPayload {
  downloaded: number;
  file: string;
}

export interface ProjectChangedPayload {
  root: string;
  reason:
    | 'project-file-create'
    | 'project-folder-create'
    | 'project-rename'
    | 'project-write'
    | 'project-session-write'
    | 'project-trash'
    | 'version-restore';
  paths: string[];
}

export interface SearchOptions {
  caseSensitive?: boolean;
  wholeWord?: boolean;
  useRegex?: boolean;
}

export interface FsSearchReply {
  files?: { path: string; matches?: { line: number; column: number; end_column: number; preview: string }[] }[];
  total_matches?: number;
  truncated?: boolean;
  error?: string;
}

export interface ProjectSearchResult {
  files: { path: string; matches: { line: number; column: number; endColumn: number; preview: string }[] }[];
  totalMatches: number;
  truncated: boolean;
  error?: string;
}

export interface VersionEntry {
  date: string;
  hash: string;
  kind: 'compile' | 'auto' | 'change';
  message: string;
  shortHash: string;
}

export interface SavedVersion {
  filesChanged: number;
  version: VersionEntry;
}

export interface StoredPdf {
  path: string;
}

export interface TranslatedPdfReply {
  totalPages: number;
  completedPages: number;
  completedPageNumbers: number[];
  targetLang: string;
  pdfBase64: string;
}

export interface TranslatedPdf {
  totalPages: number;
  completedPages: number;
  completedPageNumbers: number[];
  targetLang: string;
  pdf: ArrayBuffer;
}
