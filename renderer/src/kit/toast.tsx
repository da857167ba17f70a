import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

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

// Where longer-lived bottom-centre notices (import progress, a section's undo notice) go, so that
// they stack with the toasts instead of being drawn over them.
const ToastDockContext = createContext<HTMLElement | null>(null);

/** A notice kept at the bottom centre, in the same stack as the toasts (below them). */
export function DockedToast({ children }: { children: ReactNode }) {
  const dock = useContext(ToastDockContext);
  if (dock) return createPortal(children, dock);
  return (
    <div className="kit-toast-stack">
      <div className="kit-toast-dock">{children}</div>
    </div>
  );
}

/** Holds the page's toasts; mounted once at the root. */
export function ToastHost({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [dock, setDock] = useState<HTMLElement | null>(null);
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
      <ToastDockContext.Provider value={dock}>{children}</ToastDockContext.Provider>
      <div className="kit-toast-stack">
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
        <div className="kit-toast-dock" ref={setDock} />
      </div>
    </ToastContext.Provider>
  );
}
