import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

export interface Toast {
  id: number;
  text: string;
  tone: 'error' | 'info';
}

export const TOAST_MS = { error: 6_000, info: 3_000 } as const;

/** The text of an error toast: the fallback, then " — " and the message when it adds anything. */
export function errorToastText(error: unknown, fallback: string): string {
  const raw =
    error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const message = (typeof raw === 'string' ? raw : '').trim();
  return message !== '' && message !== fallback ? `${fallback} — ${message}` : fallback;
}

interface ToastApi {
  notify(text: string, tone?: Toast['tone']): void;
  notifyError(error: unknown, fallback: string): void;
}

const ToastContext = createContext<ToastApi>({ notify: () => {}, notifyError: () => {} });

export const useToast = (): ToastApi => useContext(ToastContext);

/** Holds the page's toasts; mounted once at the root. */
export function ToastHost({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  const dismiss = useCallback((id: number) => {
    clearTimeout(timers.current.get(id));
    timers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const notify = useCallback(
    (text: string, tone: Toast['tone'] = 'error') => {
      const id = nextId.current++;
      setToasts((list) => [...list, { id, text, tone }]);
      timers.current.set(id, setTimeout(() => dismiss(id), TOAST_MS[tone]));
    },
    [dismiss],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((timer) => clearTimeout(timer));
  }, []);

  const api = useMemo<ToastApi>(
    () => ({ notify, notifyError: (error, fallback) => notify(errorToastText(error, fallback), 'error') }),
    [notify],
  );

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div className="kit-toasts" aria-live="polite" role="status">
        {toasts.map((toast) => (
          <button
            key={toast.id}
            type="button"
            className={`kit-toast kit-toast-${toast.tone}`}
            title="Dismiss"
            onClick={() => dismiss(toast.id)}
          >
            {toast.text}
          </button>
        ))}
      </div>
    </ToastContext.Provider>
  );
}
