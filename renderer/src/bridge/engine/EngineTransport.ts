import { EngineError, httpErrorText } from './EngineError';

export interface EngineConnection {
  baseUrl: string;
  token: string;
}

export interface SendOptions {
  method?: string;
  body?: unknown;
  signal?: AbortSignal;
  timeoutMs?: number;
}

export const DEFAULT_TIMEOUT_MS = 30_000;
const utf8 = new TextDecoder();

/**
 * Adds the bearer token, JSON bodies, a time limit and `EngineError` to `fetch`.
 * The time limit covers the whole exchange: headers and body. The body is read into memory
 * under the limit, so a reply that stalls half-way still ends as a "timeout".
 */
export class EngineTransport {
  readonly connection: EngineConnection;
  private readonly fetchImpl: typeof fetch;

  constructor(connection: EngineConnection, fetchImpl?: typeof fetch) {
    this.connection = { baseUrl: connection.baseUrl, token: connection.token };
    this.fetchImpl = fetchImpl ?? ((input, init) => fetch(input, init));
  }

  async send(path: string, options: SendOptions = {}): Promise<Response> {
    const { reply, bytes } = await this.exchange(path, options);
    return new Response(bytes, { status: reply.status, statusText: reply.statusText, headers: reply.headers });
  }

  /** The reply and its whole body (null for a 204), or an `EngineError`. */
  private async exchange(path: string, options: SendOptions): Promise<{ reply: Response; bytes: ArrayBuffer | null }> {
    const { method = 'GET', body, signal, timeoutMs = DEFAULT_TIMEOUT_MS } = options;
    const controller = new AbortController();
    let timedOut = false;
    const onAbort = () => controller.abort();
    if (signal?.aborted) controller.abort();
    else signal?.addEventListener('abort', onAbort, { once: true });
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);

    const failure = (error: unknown): EngineError => {
      if (signal?.aborted) return new EngineError('aborted', 'request aborted');
      if (timedOut) return new EngineError('timeout', `request to ${path} timed out`);
      const message = error instanceof Error ? error.message : '';
      return new EngineError('unreachable', message || 'engine unreachable');
    };

    try {
      const headers: Record<string, string> = { Authorization: `Bearer ${this.connection.token}` };
      const init: RequestInit = { method, headers, signal: controller.signal };
      if (body !== undefined) {
        headers['Content-Type'] = 'application/json';
        init.body = JSON.stringify(body);
      }
      let reply: Response;
      let bytes: ArrayBuffer | null;
      try {
        reply = await this.fetchImpl(this.connection.baseUrl + path, init);
        bytes = reply.status === 204 ? null : await reply.arrayBuffer();
      } catch (error) {
        throw failure(error);
      }
      if (reply.status < 200 || reply.status > 299) {
        const text = utf8.decode(bytes ?? new ArrayBuffer(0));
        throw new EngineError('http', httpErrorText(reply.status, reply.statusText, text), reply.status);
      }
      return { reply, bytes };
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
    }
  }

  /** The reply parsed as JSON; a 204 gives no value. A non-JSON body rejects with the parser's error. */
  async request<T = unknown>(path: string, options: SendOptions = {}): Promise<T> {
    // Parsed from the bytes already read: no second Response and body read per request.
    const { bytes } = await this.exchange(path, options);
    if (bytes === null) return undefined as T;
    return JSON.parse(utf8.decode(bytes)) as T;
  }

  async requestBlob(path: string, options: SendOptions = {}): Promise<Blob> {
    return (await this.send(path, options)).blob();
  }
}
