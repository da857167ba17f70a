// What the import queue needs of the world, injected so the queue runs under test with fakes.

/** What the queue needs of the engine client. */
export interface QueueClient {
  references: {
    import(body: { content: string; format: 'bibtex' | 'ris' | 'auto' }): Promise<any>;
    importPdf(body: { file_path: string; paper_id?: string }): Promise<any>;
    remove(id: string): Promise<void>;
    citations(id: string): Promise<any>;
    fetchCitations(id: string): Promise<any>;
  };
  indexing: { paper(body: { paper_id: string; file_path: string }): Promise<any> };
  jobs: { get(id: string): Promise<any> };
}

/** What the queue needs of the host bridge's library object. */
export interface QueueBridge {
  storePdf?: (paperId: string, sourcePath: string) => Promise<{ path: string }>;
  removePdfs?: (paperId: string) => Promise<unknown>;
  pathForFile?: (file: File) => string;
  /** Why a file of a host drop carries no bytes, or "" when it was read. */
  dropReadError?: (file: File) => string;
}

export interface QueueDeps {
  client(): QueueClient | null;
  bridge(): QueueBridge | undefined;
  readText(file: File): Promise<string>;
  rememberPdfPath(paperId: string, path: string): void;
  invalidatePaperDetail(paperId: string): void;
  /** A fresh paper id: the store folder a PDF is copied to before the engine reads it. */
  newPaperId(): string;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  log(...args: unknown[]): void;
}

/** A fresh paper id: the PDF store folder a pick is copied to before the engine reads it. */
export const freshPaperId = (): string => `paper_${crypto.randomUUID().replaceAll('-', '').slice(0, 16)}`;
