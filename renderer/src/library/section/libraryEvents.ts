// The Library's window events, heard from the moment this module loads: an event sent before
// the section first mounts (the frame switches to the Library and dispatches at once) is kept
// and handed to the section when it subscribes.
import { ENGINE_RECOVERED_EVENT } from '../../bridge';

export const OPEN_IMPORT_EVENT = 'kivo:open-import';
export const SELECT_PAPER_EVENT = 'kivo:select-paper';

export type LibraryEvent = { kind: 'open-import' } | { kind: 'select-paper'; id: string } | { kind: 'recovered' };

const listeners = new Set<(event: LibraryEvent) => void>();
let pending: LibraryEvent[] = [];

function deliver(event: LibraryEvent): void {
  if (listeners.size === 0) {
    // Unheard events wait; of each kind only the latest matters.
    pending = [...pending.filter((p) => p.kind !== event.kind), event];
    return;
  }
  for (const fn of [...listeners]) fn(event);
}

let installed = false;
export function installLibraryEvents(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  window.addEventListener(OPEN_IMPORT_EVENT, () => deliver({ kind: 'open-import' }));
  window.addEventListener(SELECT_PAPER_EVENT, (event) => {
    const id = (event as CustomEvent<{ id?: unknown } | null>).detail?.id;
    if (typeof id === 'string' && id !== '') deliver({ kind: 'select-paper', id });
  });
  window.addEventListener(ENGINE_RECOVERED_EVENT, () => deliver({ kind: 'recovered' }));
}

/** Subscribes; events that arrived while nobody listened are delivered at once. */
export function onLibraryEvent(fn: (event: LibraryEvent) => void): () => void {
  listeners.add(fn);
  const waiting = pending;
  pending = [];
  for (const event of waiting) fn(event);
  return () => {
    listeners.delete(fn);
  };
}

installLibraryEvents();
