// The folder name the host makes from a new manuscript's name, so the dialog
// previews the folder that will exist. Mirrors the host's segment rules.
const SPACE = /[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/gu;
const MAX_CHARS = 80;
const MAX_BYTES = 255;

export function manuscriptFolderName(name: string): string {
  const filtered = name
    .replace(/[\u0000-\u001f"*:<>?|]/gu, '')
    .replace(/[/\\]/gu, ' ')
    .replace(SPACE, ' ');
  let s = filtered.replace(new RegExp(`^${SPACE.source}|${SPACE.source}$`, 'gu'), '').replace(/^\.+/u, '');
  let cut = '';
  let bytes = 0;
  let count = 0;
  for (const ch of s) {
    const size = new TextEncoder().encode(ch).length;
    if (count >= MAX_CHARS || bytes + size > MAX_BYTES) break;
    cut += ch;
    bytes += size;
    count += 1;
  }
  s = cut.replace(/[. ]+$/u, '').replace(new RegExp(`${SPACE.source}$`, 'u'), '');
  return s === '' ? 'Untitled manuscript' : s;
}
