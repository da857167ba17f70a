// The outline's items: the headings of the source file and of the files it includes, whose
// text comes from their buffers or, for files not loaded, from the disk.
import { useEffect, useMemo, useState } from 'react';
import { oskel } from '../../bridge';
import { includeTargets, outlineItems, type OutlineItem } from './manuscript';

/**
 * `liveText` is the source file's text as the editor holds it (undefined while it has no buffer:
 * it is then read from the disk once). Included files without a buffer are read again when the
 * list of include targets, the source file or the root changes.
 */
export function useOutline(root: string | null, sourcePath: string | null, liveText: string | undefined, getSource: (path: string) => string | undefined): OutlineItem[] {
  const [disk, setDisk] = useState<{ key: string; files: Map<string, string> }>({ key: '', files: new Map() });
  const base = `${root ?? ''}\n${sourcePath ?? ''}`;
  const sourceText = liveText ?? (disk.key.startsWith(`${base}\n`) ? disk.files.get(sourcePath ?? '') : undefined);
  const targets = sourcePath && sourceText !== undefined ? includeTargets(sourcePath, sourceText) : [];
  const key = `${base}\n${targets.join('\n')}`;
  const needSource = liveText === undefined;

  useEffect(() => {
    const read = oskel()?.project?.read;
    if (!root || !sourcePath || !read) return;
    let live = true;
    const wanted = [...(needSource ? [sourcePath] : []), ...key.split('\n').slice(2).filter((path) => path !== '' && getSource(path) === undefined)];
    void Promise.all(wanted.map((path) => read(root, path).then((text) => [path, text] as const, () => null))).then((entries) => {
      if (!live) return;
      const files = new Map<string, string>();
      for (const entry of entries) if (entry) files.set(entry[0], entry[1]);
      setDisk({ key, files });
    });
    return () => {
      live = false;
    };
    // Read again only for another root, source file or list of includes (buffers answer first anyway).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, needSource]);

  return useMemo(() => {
    if (!sourcePath || sourceText === undefined) return [];
    const files = disk.key === key ? disk.files : new Map<string, string>();
    return outlineItems(sourcePath, sourceText, (path) => getSource(path) ?? files.get(path));
  }, [sourcePath, sourceText, getSource, disk, key]);
}
