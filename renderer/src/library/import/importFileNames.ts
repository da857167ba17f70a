// What a file's name tells the queue: its shown name, its extension, and whether it is a text
// file of references (imported whole by the engine) rather than a PDF.

export type TextFormat = 'bibtex' | 'ris' | 'auto';

const TEXT_FORMATS: Record<string, TextFormat> = { bib: 'bibtex', ris: 'ris', txt: 'auto' };

export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export const isTextFile = (ext: string): boolean => ext in TEXT_FORMATS;

/** The engine's format for a text file's extension; only asked of extensions `isTextFile` accepts. */
export const textFormatOf = (ext: string): TextFormat => TEXT_FORMATS[ext]!;
