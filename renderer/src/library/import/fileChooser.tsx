import { useRef, type DragEvent } from 'react';

export const IMPORT_ACCEPT = '.bib,.ris,.txt,.pdf';

/** A hidden multi-file input; `open` shows the chooser, chosen files go to `onFiles`. */
export function useFileChooser(onFiles: (files: File[]) => void) {
  const input = useRef<HTMLInputElement | null>(null);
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
  return { element, open: () => input.current?.click() };
}

export const droppedFiles = (event: DragEvent): File[] => [...(event.dataTransfer?.files ?? [])];
