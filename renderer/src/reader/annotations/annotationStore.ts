import { errorText } from '../../bridge';
import type { PdfRect } from '../target';

/** A user highlight as the engine stores it. */
export interface UserAnnotation {
  annotation_id: string;
  paper_id: string;
  page_no: number;
  rects: PdfRect[];
  quoted_text: string;
  note_text: string;
  color: string;
}

export interface NewAnnotation {
  page_no: number;
  rects: PdfRect[];
  quoted_text: string;
  note_text?: string;
  color?: string;
}

/** The engine's annotation routes, as the engine client offers them. */
export interface AnnotationsClient {
  forPaper(paperId: string): Promise<unknown>;
  create(paperId: string, body: Record<string, unknown>): Promise<unknown>;
  update(id: string, patch: Record<string, unknown>): Promise<unknown>;
  delete(id: string): Promise<void>;
}

export interface AnnotationsState {
  annotations: UserAnnotation[];
  loading: boolean;
  error: string | null;
}

export const DEFAULT_HIGHLIGHT = '#FDE047';
export const PENDING_PREFIX = 'pending-annotation-';
export const isPending = (id: string) => id.startsWith(PENDING_PREFIX);

// Shared by every reader and only ever grows, so placeholder ids never repeat.
let placeholderCounter = 0;
export const nextPlaceholderId = () => `${PENDING_PREFIX}${++placeholderCounter}`;

/** The body sent to create an annotation. */
export function createBody(body: NewAnnotation) {
  return {
    page_no: body.page_no,
    rects: body.rects.map((r) => ({ ...r, coord_origin: r.coord_origin ?? 'TOPLEFT' })),
    quoted_text: body.quoted_text,
    note_text: '',
    color: DEFAULT_HIGHLIGHT,
  };
}

const asList = (value: unknown): UserAnnotation[] => (Array.isArray(value) ? (value as UserAnnotation[]) : []);

export const ENGINE_UNREACHABLE = 'engine unreachable';

/**
 * One paper's annotations in one reader: loaded once an engine client is there, kept in memory
 * while the reader lives, every change sent to the engine at once and shown before it answers
 * (creates as placeholders). The client is read at each request, so a restarted engine does not
 * cost the reader its list or the error of a change that failed while the engine went down.
 * Answers arriving after `dispose` (another paper) are dropped.
 */
export class AnnotationStore {
  private state: AnnotationsState = { annotations: [], loading: false, error: null };
  private readonly listeners = new Set<() => void>();
  private live = true;
  private loaded = false;

  constructor(
    private readonly client: () => AnnotationsClient | null,
    private readonly paperId: string | null,
  ) {}

  getState = () => this.state;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<AnnotationsState> | ((s: AnnotationsState) => Partial<AnnotationsState>)) {
    if (!this.live) return;
    this.state = { ...this.state, ...(typeof patch === 'function' ? patch(this.state) : patch) };
    for (const fn of [...this.listeners]) fn();
  }

  /** Fetches the list unless it is loaded or loading; does nothing without a client or a paper. */
  async load(): Promise<void> {
    const client = this.client();
    if (!client || !this.paperId || this.loaded || this.state.loading) return;
    this.set({ loading: true, error: null });
    try {
      const list = asList(await client.forPaper(this.paperId));
      this.loaded = this.live;
      this.set({ annotations: list, loading: false });
    } catch (e) {
      this.set({ loading: false, error: errorText(e) });
    }
  }

  async create(body: NewAnnotation): Promise<UserAnnotation | null> {
    if (!this.paperId) return null;
    const placeholder: UserAnnotation = {
      annotation_id: nextPlaceholderId(),
      paper_id: this.paperId,
      page_no: body.page_no,
      rects: body.rects,
      quoted_text: body.quoted_text,
      note_text: body.note_text ?? '',
      color: body.color || DEFAULT_HIGHLIGHT,
    };
    this.set((s) => ({ annotations: [...s.annotations, placeholder] }));
    try {
      const client = this.client();
      if (!client) throw new Error(ENGINE_UNREACHABLE);
      const stored = (await client.create(this.paperId, createBody(body))) as UserAnnotation;
      this.set((s) => ({ annotations: s.annotations.map((a) => (a === placeholder ? stored : a)) }));
      return this.live ? stored : null;
    } catch (e) {
      this.set((s) => ({ annotations: s.annotations.filter((a) => a !== placeholder), error: errorText(e) }));
      return null;
    }
  }

  async update(id: string, patch: { note_text: string }): Promise<void> {
    if (isPending(id)) return;
    try {
      const client = this.client();
      if (!client) throw new Error(ENGINE_UNREACHABLE);
      const updated = (await client.update(id, patch)) as UserAnnotation;
      this.set((s) => ({ annotations: s.annotations.map((a) => (a.annotation_id === id ? updated : a)) }));
    } catch (e) {
      this.set({ error: errorText(e) });
    }
  }

  async remove(id: string): Promise<void> {
    if (isPending(id)) return;
    const removed = this.state.annotations.find((a) => a.annotation_id === id);
    if (!removed) return;
    this.set((s) => ({ annotations: s.annotations.filter((a) => a.annotation_id !== id) }));
    try {
      const client = this.client();
      if (!client) throw new Error(ENGINE_UNREACHABLE);
      await client.delete(id);
    } catch (e) {
      this.set((s) => ({
        annotations: s.annotations.some((a) => a.annotation_id === id) ? s.annotations : [...s.annotations, removed],
        error: errorText(e),
      }));
    }
  }

  dispose() {
    this.live = false;
    this.listeners.clear();
  }
}

/** Annotations grouped by page, each page's list in list order. */
export function annotationsByPage(list: readonly UserAnnotation[]): Map<number, UserAnnotation[]> {
  const byPage = new Map<number, UserAnnotation[]>();
  for (const a of list) {
    const page = byPage.get(a.page_no);
    if (page) page.push(a);
    else byPage.set(a.page_no, [a]);
  }
  return byPage;
}

/**
 * Annotations by the page of a document assembled from another one's pages: document page i shows
 * the annotations of original page `pageNumbers[i - 1]`.
 */
export function annotationsByDocumentPage(byOriginalPage: Map<number, UserAnnotation[]>, pageNumbers: readonly number[] | undefined): Map<number, UserAnnotation[]> {
  if (!pageNumbers) return byOriginalPage;
  const byPage = new Map<number, UserAnnotation[]>();
  pageNumbers.forEach((original, i) => {
    const list = byOriginalPage.get(original);
    if (list) byPage.set(i + 1, list);
  });
  return byPage;
}
