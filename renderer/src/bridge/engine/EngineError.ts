export type EngineErrorKind = 'aborted' | 'timeout' | 'unreachable' | 'http';

/** The one error type of engine requests; its message is its `detail`. */
export class EngineError extends Error {
  readonly kind: EngineErrorKind;
  readonly detail: string;
  readonly status?: number;

  constructor(kind: EngineErrorKind, detail: string, status?: number) {
    super(detail);
    this.name = 'EngineError';
    this.kind = kind;
    this.detail = detail;
    if (status !== undefined) this.status = status;
  }
}

/** Whether a request failed as "404 Not Found": the engine does not know what it was asked about. */
export const isNotFound = (error: unknown): boolean => (error as { status?: unknown } | null)?.status === 404;

/** The text shown for a failed reply: its `detail` (non-text details as JSON), else "404 Not Found". */
export function httpErrorText(status: number, statusText: string, body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === 'object' && parsed !== null && 'detail' in parsed) {
      const detail = (parsed as { detail: unknown }).detail;
      return typeof detail === 'string' ? detail : JSON.stringify(detail) ?? String(detail);
    }
  } catch {
    // Not JSON: fall through to the status line.
  }
  return `${status} ${statusText}`.trim();
}
