import { errorText, type TranslatedPdf } from '../../bridge';

export const TRANSLATE_UNAVAILABLE = 'PDF translation is unavailable in this build.';

export interface TranslationState {
  enabled: boolean;
  targetLang: string;
  /** The latest translated document. */
  pdf: Uint8Array | null;
  /** The original page number of each page of `pdf`, in order. */
  pdfPages: number[];
  done: number;
  total: number;
  loading: boolean;
  error: string | null;
}

export const INITIAL_TRANSLATION: TranslationState = { enabled: false, targetLang: 'ko', pdf: null, pdfPages: [], done: 0, total: 0, loading: false, error: null };

export interface TranslationDeps {
  /** The host bridge's translation, or undefined in a build without one. */
  translatePdf: () => ((path: string, targetLang: string, pages: number[]) => Promise<TranslatedPdf>) | undefined;
  countPages: (path: string) => Promise<number | null>;
}

/**
 * Translates one file page by page, strictly one request at a time: the start page first, then
 * the pages after it, then those before it, skipping pages already translated. Each answer
 * carries the whole translated document so far. A new file, a new language or `dispose` abandons
 * the running loop after its current request; answers of an abandoned run are ignored.
 */
export class PdfTranslation {
  private state: TranslationState = INITIAL_TRANSLATION;
  private run = 0;
  private start = 1;
  private path: string;
  private readonly listeners = new Set<() => void>();

  constructor(
    path: string,
    private readonly deps: TranslationDeps,
  ) {
    this.path = path;
  }

  getState = () => this.state;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<TranslationState>) {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.listeners]) fn();
  }

  setFile(path: string) {
    if (path === this.path) return;
    this.path = path;
    this.run++;
    this.start = 1;
    this.set(INITIAL_TRANSLATION);
  }

  setTargetLang(code: string) {
    if (code === this.state.targetLang) return;
    this.set({ targetLang: code });
    if (this.state.enabled) void this.translate();
  }

  enable(start: number) {
    this.start = Math.max(1, start);
    if (this.state.enabled) return;
    this.set({ enabled: true });
    void this.translate();
  }

  dispose() {
    this.run++;
    this.listeners.clear();
  }

  /** One run over the document; resolves when it ends or is abandoned. */
  async translate(): Promise<void> {
    const translatePdf = this.deps.translatePdf();
    if (!translatePdf) {
      this.set({ error: TRANSLATE_UNAVAILABLE });
      return;
    }
    const run = ++this.run;
    const current = () => this.run === run;
    const { path } = this;
    const lang = this.state.targetLang;
    const completed = new Set<number>();
    this.set({ done: 0, error: null, loading: true });

    void this.deps
      .countPages(path)
      .catch(() => null)
      .then((count) => {
        if (current() && count && count > 0 && this.state.total === 0) this.set({ total: count });
      });

    const translateOne = async (page: number): Promise<TranslatedPdf | null> => {
      try {
        const answer = await translatePdf(path, lang, [page]);
        if (!current()) return null;
        for (const n of answer.completedPageNumbers) completed.add(n);
        this.set({
          pdf: new Uint8Array(answer.pdf),
          pdfPages: [...new Set(answer.completedPageNumbers)].sort((a, b) => a - b),
          done: completed.size,
          total: answer.totalPages,
        });
        return answer;
      } catch (e) {
        if (current()) this.set({ error: errorText(e) });
        return null;
      }
    };

    const start = this.start;
    const first = await translateOne(start);
    if (!first) {
      if (current()) this.set({ loading: false });
      return;
    }
    const total = first.totalPages;
    const order = [...range(start + 1, total), ...range(1, start - 1)];
    for (const page of order) {
      if (!current()) return;
      if (completed.has(page)) continue;
      await translateOne(page);
    }
    if (current()) this.set({ loading: false });
  }
}

const range = (from: number, to: number) => Array.from({ length: Math.max(0, to - from + 1) }, (_, i) => from + i);

export type TranslationStatus = { kind: 'loading'; text: string } | { kind: 'failed'; error: string } | { kind: 'done'; text: string } | null;

/** What the translated view's toolbar shows for a translation state. */
export function translationStatus(s: Pick<TranslationState, 'loading' | 'done' | 'total' | 'error'>): TranslationStatus {
  if (s.loading) {
    const at = s.total > 0 ? Math.min(s.done + 1, s.total) : s.done + 1;
    return { kind: 'loading', text: `Translating… ${at}/${s.total > 0 ? s.total : '…'}` };
  }
  if (s.error) return { kind: 'failed', error: s.error };
  if (s.total > 0) return { kind: 'done', text: `Done · ${s.total}p` };
  return null;
}
