import { createAgentClient, type AgentClient } from '../agent/client/agentClient';
import { cancelAutoVersion, scheduleAutoVersion } from './autoVersion';
import { base64ToBytes } from './base64';
import { dropReadError, installDropBridge, pathForFile } from './dropBridge';
import { detectPlatform, hostIpc, testHost, type Platform } from './env';
import { invokeHost, listenHost } from './host';
import { manuscriptTemplate } from './manuscriptTemplate';
import { onMenuCommand, startMenuListener } from './menu';
import { onResumed } from './resume';
import { synctexForward, synctexReverse } from './synctex/synctex';
import type {
  CompileProgressPayload,
  CompileResult,
  EngineInfo,
  EngineStatus,
  FsSearchReply,
  OpenedProject,
  ProjectChangedPayload,
  ProjectSearchResult,
  ProjectTreeNode,
  SavedVersion,
  SearchOptions,
  StoredPdf,
  TranslatedPdf,
  TranslatedPdfReply,
  VersionEntry,
} from './types';

export const SSH_UNSUPPORTED = 'Connecting over SSH is not supported in this build yet';

function toBuffer(reply: unknown): ArrayBuffer {
  if (reply instanceof ArrayBuffer) return reply;
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength).slice().buffer;
  throw new TypeError(`expected raw bytes from the host, got ${typeof reply}`);
}

export function toSearchResult(reply: FsSearchReply | null | undefined): ProjectSearchResult {
  const result: ProjectSearchResult = {
    files: (reply?.files ?? []).map((file) => ({
      path: file.path,
      matches: (file.matches ?? []).map((m) => ({ line: m.line, column: m.column, endColumn: m.end_column, preview: m.preview })),
    })),
    totalMatches: reply?.total_matches ?? 0,
    truncated: reply?.truncated ?? false,
  };
  if (reply?.error) result.error = reply.error;
  return result;
}

function buildLibrary() {
  return {
    attachPdf: (paperId: string) => invokeHost<StoredPdf | null>('library_attach_pdf', { paperId }),
    pickPdfs: () => invokeHost<string[]>('library_pick_pdfs', {}),
    storePdf: (paperId: string, sourcePath: string) => invokeHost<StoredPdf>('library_store_pdf', { paperId, sourcePath }),
    readPdf: async (path: string) => toBuffer(await invokeHost('library_read_pdf', { path })),
    /** The size of a stored PDF, for a reader that loads it by ranges. */
    statPdf: (path: string) => invokeHost<{ size: number }>('library_stat_pdf', { path }),
    /** `length` bytes of a stored PDF from `offset` (fewer at its end). */
    readPdfRange: async (path: string, offset: number, length: number) => toBuffer(await invokeHost('library_read_pdf_range', { path, offset, length })),
    translatePdf: async (path: string, targetLang: string, pages?: number[] | null): Promise<TranslatedPdf> => {
      const reply = await invokeHost<TranslatedPdfReply>('library_translate_pdf', { path, targetLang, pages });
      return {
        totalPages: reply.totalPages,
        completedPages: reply.completedPages,
        completedPageNumbers: reply.completedPageNumbers,
        targetLang: reply.targetLang,
        pdf: base64ToBytes(reply.pdfBase64).buffer,
      };
    },
    saveTextFile: (defaultName: string, content: string) =>
      invokeHost<string | null>('library_save_text_file', { defaultName, content }),
    clearStore: () => invokeHost<null>('library_clear_store', {}),
    removePdfs: (paperId: string) => invokeHost<null>('library_remove_pdfs', { paperId }),
    pathForFile,
    dropReadError,
  };
}

function buildProject() {
  return {
    open: () => invokeHost<OpenedProject | null>('project_open', {}),
    openRoot: (root: string) => invokeHost<OpenedProject | null>('project_open_root', { root }),
    create: (name?: string | null, baseDir?: string | null) =>
      invokeHost<OpenedProject>('project_create', { name: name ?? null, baseDir: baseDir ?? null }),
    seedManuscript: async (root: string, format?: string, layout?: string): Promise<string> => {
      const template = manuscriptTemplate(format === 'markdown' ? 'markdown' : 'latex', layout === 'split' ? 'split' : 'single');
      await invokeHost('project_seed_files', { root, files: template.files });
      return template.open;
    },
    defaultBaseDir: () => invokeHost<string>('project_default_base_dir', {}),
    chooseBaseDir: () => invokeHost<string | null>('project_choose_base_dir', {}),
    reveal: (path: string) => invokeHost<null>('project_reveal', { path }),
    tree: (root: string) => invokeHost<ProjectTreeNode[]>('project_tree', { root }),
    read: (root: string, relPath: string) => invokeHost<string>('project_read', { root, relPath }),
    write: async (root: string, relPath: string, content: string): Promise<void> => {
      await invokeHost('project_write', { root, relPath, content });
      scheduleAutoVersion(root);
    },
    writeSessionFile: (root: string, relPath: string, content: string) =>
      invokeHost<null>('project_write_session_file', { root, relPath, content }),
    createFile: (root: string, parent: string, name: string) => invokeHost<string>('project_create_file', { root, parent, name }),
    createFolder: (root: string, parent: string, name: string) =>
      invokeHost<string>('project_create_folder', { root, parent, name }),
    rename: (root: string, relPath: string, newName: string) => invokeHost<string>('project_rename', { root, relPath, newName }),
    trash: (root: string, relPath: string) => invokeHost<null>('project_trash', { root, relPath }),
    revealPath: (root: string, relPath: string) => invokeHost<null>('project_reveal_path', { root, relPath }),
    compileLatex: (root: string, mainTexPath: string) => invokeHost<CompileResult>('latex_compile', { root, mainTexPath }),
    compileLatexBackground: (root: string, mainTexPath: string) =>
      invokeHost<CompileResult>('latex_compile', { root, mainTexPath, background: true }),
    onCompileProgress: (cb: (payload: CompileProgressPayload) => void) => listenHost('project:compileProgress', cb),
    onChanged: (cb: (payload: ProjectChangedPayload) => void) => listenHost('project:changed', cb),
    search: async (root: string, query: string, options?: SearchOptions | null): Promise<ProjectSearchResult> => {
      const reply = await invokeHost<FsSearchReply>('project_search', {
        root,
        query,
        options: {
          caseSensitive: Boolean(options?.caseSensitive),
          wholeWord: Boolean(options?.wholeWord),
          useRegex: Boolean(options?.useRegex),
        },
      });
      return toSearchResult(reply);
    },
    sshHosts: () => invokeHost<string[]>('project_ssh_hosts', {}),
    connectSsh: (_host: string): Promise<OpenedProject> => Promise.reject(new Error(SSH_UNSUPPORTED)),
    saveVersion: (root: string, label?: string | null) => {
      cancelAutoVersion(root);
      return invokeHost<SavedVersion>('project_save_version', { root, label });
    },
    listVersions: (root: string) => invokeHost<VersionEntry[]>('project_list_versions', { root }),
    versionDiff: (root: string, hash: string) => invokeHost<string>('project_version_diff', { root, hash }),
    versionFile: (root: string, hash: string, path: string) => invokeHost<string>('project_version_file', { root, hash, path }),
    versionFileBefore: (root: string, hash: string, path: string) =>
      invokeHost<string>('project_version_file_before', { root, hash, path }),
    synctexReverse,
    synctexForward,
    restoreVersion: (root: string, hash: string) => {
      cancelAutoVersion(root);
      return invokeHost<SavedVersion>('project_restore_version', { root, hash });
    },
  };
}

export type OskelLibrary = ReturnType<typeof buildLibrary>;
export type OskelProject = ReturnType<typeof buildProject>;

/** The host bridge object. Every member may be missing; callers must treat that as "no host". */
export interface Oskel {
  platform: Platform;
  versions: Record<string, never>;
  getEngineInfo(): Promise<EngineInfo | null>;
  getEngineStatus(): Promise<EngineStatus | null>;
  onEngineStatus(cb: (status: EngineStatus) => void): () => void;
  restartEngine(): Promise<null>;
  onMenuCommand(cb: (id: string) => void): () => void;
  onResumed(cb: (signal: 'resume') => void): () => void;
  /** The engine's agent API. */
  agent: AgentClient;
  library: OskelLibrary;
  project: OskelProject;
}

declare global {
  interface Window {
    oskel?: Partial<Oskel>;
  }
}

export function buildOskel(): Oskel {
  return {
    platform: detectPlatform(typeof navigator === 'undefined' ? '' : navigator.userAgent, testHost()?.platform),
    versions: {},
    getEngineInfo: async () => {
      const reply = await invokeHost<{ baseUrl: string; token: string } | null>('engine_connection', {});
      return reply == null ? null : { baseUrl: reply.baseUrl, token: reply.token };
    },
    getEngineStatus: () => invokeHost<EngineStatus | null>('engine_state', {}),
    onEngineStatus: (cb) => listenHost('engine:status', cb),
    restartEngine: async () => {
      await invokeHost('engine_restart', {});
      return null;
    },
    onMenuCommand,
    onResumed,
    agent: createAgentClient(),
    library: buildLibrary(),
    project: buildProject(),
  };
}

/** Installs `window.oskel` once, when a host (or a test host) is present. */
export function installOskel(): void {
  if (typeof window === 'undefined' || window.oskel !== undefined) return;
  const test = testHost();
  if (!test && !hostIpc()) return;
  window.oskel = buildOskel();
  startMenuListener();
  installDropBridge();
}

/** The bridge object at the moment of use, or undefined when no host is available. */
export function oskel(): Partial<Oskel> | undefined {
  return typeof window === 'undefined' ? undefined : window.oskel;
}
