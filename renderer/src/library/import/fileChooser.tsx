import { useRef, type DragEvent } from 'react';
import { oskel } from '../../bridge';
import { useToast } from '../../kit';

export const IMPORT_ACCEPT = '.bib,.ris,.txt,.pdf';
export const TEXT_ACCEPT = '.bib,.ris,.txt';

/**
 * "Choose files": the host's own open dialog for PDFs when there is one, since only a file the
 * host chose has a path to copy into the PDF store (a file of the page's chooser has none); the
 * page's hidden chooser otherwise, and always for .bib/.ris/.txt files, which the page reads itself.
 * `element` holds the hidden chooser and, beside the host's dialog, the button for text files.
 */
export function useFileChooser(onFiles: (files: File[]) => void, onPaths?: (paths: string[]) => void) {
  const { notifyError } = useToast();
  const input = useRef<HTMLInputElement | null>(null);
  const pickPdfs = oskel()?.library?.pickPdfs;
  const native = !!(pickPdfs && onPaths);
  const openPage = (types: string) => {
    if (input.current) input.current.accept = types;
    input.current?.click();
  };
  const open = () => {
    if (!pickPdfs || !onPaths) return openPage(IMPORT_ACCEPT);
    pickPdfs().then(
      (paths) => {
        if (paths.length > 0) onPaths(paths);
      },
      (error: unknown) => notifyError(error, "Couldn't open the PDF picker"),
    );
  };
  const element = (
    <>
      {native && (
        <button type="button" className="lib-text-button" onClick={() => openPage(TEXT_ACCEPT)}>
          Choose .bib, .ris or .txt files
        </button>
      )}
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
    </>
  );
  return { element, open };
}

export const droppedFiles = (event: DragEvent): File[] => [...(event.dataTransfer?.files ?? [])];
