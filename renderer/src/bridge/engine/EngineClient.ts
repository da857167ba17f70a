import { EngineTransport, type EngineConnection } from './EngineTransport';

type Json = Record<string, unknown>;
const enc = encodeURIComponent;

/** The engine's REST services, one object per engine connection. */
export class EngineClient {
  readonly transport: EngineTransport;

  constructor(connection: EngineConnection, fetchImpl?: typeof fetch) {
    this.transport = new EngineTransport(connection, fetchImpl);
  }

  private get<T = any>(path: string): Promise<T> {
    return this.transport.request<T>(path);
  }
  private post<T = any>(path: string, body?: unknown): Promise<T> {
    return this.transport.request<T>(path, { method: 'POST', body });
  }
  private patch<T = any>(path: string, body: unknown): Promise<T> {
    return this.transport.request<T>(path, { method: 'PATCH', body });
  }
  private async del(path: string): Promise<void> {
    await this.transport.request(path, { method: 'DELETE' });
  }
  private async field<T = any>(reply: Promise<Json>, key: string): Promise<T> {
    return (await reply)[key] as T;
  }

  health(timeoutMs?: number): Promise<{ ready?: unknown } & Json> {
    return this.transport.request('/health', timeoutMs === undefined ? {} : { timeoutMs });
  }
  capabilities(): Promise<Json> {
    return this.get('/v1/capabilities');
  }
  search(body: Json): Promise<any[]> {
    return this.field(this.post('/v1/search', body), 'hits');
  }

  readonly references = {
    list: () => this.field(this.get('/v1/references'), 'references'),
    search: (body: Json) => this.field(this.post('/v1/references/search', body), 'candidates'),
    get: (id: string) => this.get(`/v1/references/${enc(id)}`),
    add: (body: Json) => this.field(this.post('/v1/references', body), 'paper'),
    import: (body: { content: string; format: 'bibtex' | 'ris' | 'auto' }) => this.post('/v1/references/import', body),
    addByDoi: (body: { doi: string }) => this.post('/v1/references/by-doi', body),
    importPdf: (body: { file_path: string; paper_id?: string }) => this.post('/v1/references/import-pdf', body),
    fetchCitations: (id: string) => this.field(this.post(`/v1/references/${enc(id)}/citations/fetch`), 'references'),
    citations: (id: string) => this.field(this.get(`/v1/references/${enc(id)}/citations`), 'references'),
    remove: (id: string) => this.del(`/v1/references/${enc(id)}`),
  };

  readonly venues = {
    search: (body: Json) => this.field(this.post('/v1/venues/search', body), 'candidates'),
    get: (id: string) => this.get(`/v1/venues/${enc(id)}`),
    facets: () => this.field(this.get('/v1/venues/facets'), 'facets'),
  };

  readonly citations = {
    suggest: (body: { manuscript_text: string; top_k?: number }) => this.post('/v1/citations/suggest', body),
    common: (body: { min_count?: number; paper_ids?: string[] | null }) =>
      this.field(this.post('/v1/citations/common', body), 'citations'),
    metadata: (key: string) => this.get(`/v1/citations/metadata/${enc(key)}`),
  };

  readonly evidence = {
    find: (body: { claim: string; top_k?: number }) => this.post('/v1/evidence/find', body),
  };

  readonly translations = {
    text: (body: { text: string; source_lang?: string; target_lang: string }) => this.post('/v1/translations/text', body),
  };

  readonly manuscripts = {
    list: () => this.field(this.get('/v1/manuscripts'), 'manuscripts'),
    create: (body: Json) => this.post('/v1/manuscripts', body),
    update: (id: string, patch: Json) => this.patch(`/v1/manuscripts/${enc(id)}`, patch),
    remove: (id: string) => this.del(`/v1/manuscripts/${enc(id)}`),
    linkPaper: (id: string, paperId: string) => this.post(`/v1/manuscripts/${enc(id)}/papers`, { paper_id: paperId }),
    unlinkPaper: (id: string, paperId: string) => this.del(`/v1/manuscripts/${enc(id)}/papers/${enc(paperId)}`),
    syncBibliography: (id: string) => this.post(`/v1/manuscripts/${enc(id)}/bibliography/sync`),
    evidence: (id: string) => this.get(`/v1/manuscripts/${enc(id)}/evidence`),
    ask: (id: string, body: Json) => this.post(`/v1/manuscripts/${enc(id)}/ask`, body),
  };

  readonly reviews = {
    list: () => this.field(this.get('/v1/reviews'), 'reviews'),
    create: (body: Json) => this.post('/v1/reviews', body),
    update: (id: string, patch: Json) => this.patch(`/v1/reviews/${enc(id)}`, patch),
    remove: (id: string) => this.del(`/v1/reviews/${enc(id)}`),
    listPapers: (id: string) => this.field(this.get(`/v1/reviews/${enc(id)}/papers`), 'papers'),
    importPaper: (id: string, body: { file_path: string; paper_id?: string; title?: string | null }) => this.post(`/v1/reviews/${enc(id)}/papers`, body),
    detachPaper: (id: string, paperId: string) => this.del(`/v1/reviews/${enc(id)}/papers/${enc(paperId)}`),
    ask: (id: string, body: Json) => this.post(`/v1/reviews/${enc(id)}/ask`, body),
  };

  readonly files = {
    pageImage: (fileId: string, page: number) => this.transport.requestBlob(`/v1/files/${enc(fileId)}/page/${page}.png`),
  };

  readonly annotations = {
    create: (paperId: string, body: Json) => this.post(`/v1/papers/${enc(paperId)}/user-annotations`, body),
    forPaper: (paperId: string) => this.field(this.get(`/v1/papers/${enc(paperId)}/user-annotations`), 'annotations'),
    update: (id: string, patch: Json) => this.patch(`/v1/user-annotations/${enc(id)}`, patch),
    delete: (id: string) => this.del(`/v1/user-annotations/${enc(id)}`),
    search: (body: Json) => this.field(this.post('/v1/user-annotations/search', body), 'annotations'),
  };

  readonly aiAnnotations = {
    forPaper: (id: string) => this.field(this.get(`/v1/papers/${enc(id)}/annotations`), 'proposals'),
    forManuscript: (id: string) => this.field(this.get(`/v1/manuscripts/${enc(id)}/annotations`), 'proposals'),
    generate: (body: Json) => this.field(this.post('/v1/annotations/proposals', body), 'proposals'),
    setState: (id: string, state: string) => this.patch(`/v1/annotations/proposals/${enc(id)}`, { state }),
  };

  readonly retrieval = {
    recordFeedback: (body: Json) => this.post('/v1/retrieval/feedback', body),
    upsertCase: (body: Json) => this.post('/v1/retrieval/evaluation-cases', body),
    listCases: () => this.field(this.get('/v1/retrieval/evaluation-cases'), 'cases'),
    evaluate: (body: Json) => this.post('/v1/retrieval/evaluate', body),
  };

  readonly overlays = {
    groups: () => this.field(this.get('/v1/overlays/groups'), 'groups'),
  };

  readonly indexing = {
    project: (body: { project_root: string; force?: boolean }) => this.post('/v1/index/project', body),
    paper: (body: { paper_id: string; file_path: string }) => this.post('/v1/index/paper', { ...body, background: true }),
  };

  readonly jobs = {
    get: (id: string) => this.get(`/v1/jobs/${enc(id)}`),
  };

  readonly admin = {
    exportReferences: (format: string, paperIds?: string[] | null) =>
      this.post('/v1/references/export', Array.isArray(paperIds) ? { format, paper_ids: paperIds } : { format }),
    reset: (confirm: unknown) => this.post('/v1/admin/reset', { confirm }),
  };
}
