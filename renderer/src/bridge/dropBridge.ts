import { invokeHost, listenHost } from './host';

/** The host's drag-and-drop event as the webview host sends it. */
export interface HostDragDrop {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  position: { x: number; y: number };
}

export const DRAG_DROP_EVENT = 'oskel://drag-drop';
const TEXT_IMPORT_EXTENSIONS = new Set(['bib', 'ris', 'txt']);

// File objects built by the bridge → the path they stand for. Only these objects resolve: a
// file chosen in the page is never matched to a dropped file by its name.
const pathByFile = new WeakMap<File, string>();
// Text imports the bridge could not read (too large, not a regular file, gone): why.
const readErrorByFile = new WeakMap<File, string>();

export function dropFileName(path: string): string {
  const segments = path.split(/[/\\]/);
  const last = segments[segments.length - 1] ?? '';
  return last === '' ? path : last;
}

export function dropExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function toPagePoint(position: { x: number; y: number }, devicePixelRatio: number | undefined) {
  const ratio = devicePixelRatio || 1;
  return { x: position.x / ratio, y: position.y / ratio };
}

async function buildFile(path: string): Promise<File> {
  const name = dropFileName(path);
  const parts: BlobPart[] = [];
  let readError = '';
  if (TEXT_IMPORT_EXTENSIONS.has(dropExtension(name))) {
    try {
      const bytes = await invokeHost<ArrayBuffer | Uint8Array>('host_read_dropped_file', { path });
      parts.push(bytes instanceof Uint8Array ? new Uint8Array(bytes) : bytes);
    } catch (error) {
      // An unreadable import still drops, as an empty file with the right name and its reason.
      readError = (error instanceof Error ? error.message : String(error)) || 'unreadable';
    }
  }
  const file = new File(parts, name);
  pathByFile.set(file, path);
  if (readError !== '') readErrorByFile.set(file, readError);
  return file;
}

/** Files for the given paths, in the same order; text imports carry their bytes. */
export async function buildDroppedFiles(paths: readonly string[]): Promise<File[]> {
  return Promise.all(paths.map(buildFile));
}

export async function handleHostDrop(payload: HostDragDrop): Promise<void> {
  if (payload?.type !== 'drop') return;
  const point = toPagePoint(payload.position ?? { x: 0, y: 0 }, window.devicePixelRatio);
  const files = await buildDroppedFiles(Array.isArray(payload.paths) ? payload.paths : []);
  const transfer = new DataTransfer();
  for (const file of files) transfer.items.add(file);
  const target = document.elementFromPoint(point.x, point.y) ?? document.body;
  const event = new Event('drop', { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'dataTransfer', { value: transfer });
  target.dispatchEvent(event);
}

/** Turns the host's file drops into ordinary DOM drop events. */
export function installDropBridge(): void {
  listenHost<HostDragDrop>(DRAG_DROP_EVENT, (payload) => {
    void handleHostDrop(payload);
  });
}

/** The absolute path behind a file of a host drop, or "" for any other file. */
export function pathForFile(file: File): string {
  return (file && pathByFile.get(file)) ?? '';
}

/** Why the bridge could not read a dropped text import, or "" (read, or not a host drop). */
export function dropReadError(file: File): string {
  return (file && readErrorByFile.get(file)) ?? '';
}
