import { useRef, type DragEvent } from 'react';
import { oskel } from '../../bridge';

export const IMPORT_ACCEPT = '.bib,.ris,.txt,.pdf';
export const TEXT_ACCEPT = '.bib,.ris,.txt';

/**
 * "Choose files": the host's own open dialog for PDFs when there is one, since only a file the
 * host chose has a path to copy into the PDF store (a file of the page's chooser has none); the
 * page's hidden chooser otherwise, and always for .bib/.ris/.txt files, which the page reads itself.
 */
export function useFileChooser(onFiles: (files: File[]) => void, onPaths?: (paths: string[]) => void, onPickError?: (error: unknown) => void) {
  const input = useRef<HTMLInputElement | null>(null);
  const accept = useRef(IMPORT_ACCEPT);
  const element = (
    <input
      ref={input}
      type="file"
      multiple
      hidden
      accept={IMPORT_ACCEPT}
      aria-label="Choose files to import"
      onChange={(event) => {
        const files = [...(event.currentTarget.files ?? [])];
        // Reset, so choosing the same file again still reports a change.
        event.currentTarget.value = '';
        if (files.length > 0) onFiles(files);
      }}
    />
  );
  const openPage = (types: string) => {
    accept.current = types;
    if (input.current) input.current.accept = types;
    input.current?.click();
  };
  const pickPdfs = oskel()?.library?.pickPdfs;
  const open = () => {
    if (!pickPdfs || !onPaths) return openPage(IMPORT_ACCEPT);
    pickPdfs().then(
      (paths) => {
        if (paths.length > 0) onPaths(paths);
      },
      (error: unknown) => onPickError?.(error),
    );
  };
  return { element, open, openText: () => openPage(TEXT_ACCEPT), native: !!(pickPdfs && onPaths) };
}

export const droppedFiles = (event: DragEvent): File[] => [...(event.dataTransfer?.files ?? [])];
