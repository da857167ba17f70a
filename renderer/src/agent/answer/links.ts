// Which link targets an answer may follow, and links to files of the open workspace.

export const WORKSPACE_FILE_PREFIX = 'oskel://workspace-file/';

/** Relative links and http, https and mailto addresses; everything else is shown as text. */
export function isSafeLink(target: string): boolean {
  // eslint-disable-next-line no-control-regex
  const cleaned = target.replace(/[\u0000-\u0020]/g, '');
  const colon = cleaned.indexOf(':');
  if (colon === -1) return true;
  const firstBreak = cleaned.search(/[/?#]/);
  if (firstBreak !== -1 && firstBreak < colon) return true;
  const scheme = cleaned.slice(0, colon).toLowerCase();
  return scheme === 'http' || scheme === 'https' || scheme === 'mailto';
}

const hasScheme = (value: string) => /^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(value);

function decode(value: string): string {
  try {
    return decodeURIComponent(value);
  } catch {
    return value;
  }
}

/** A project-relative path in its one normal form, or null when it is not one. */
export function normalizeRelativePath(raw: string): string | null {
  let value = decode(raw).trim();
  const cut = value.search(/[?#]/);
  if (cut !== -1) value = value.slice(0, cut);
  if (value === '' || value.includes('\u0000') || hasScheme(value)) return null;
  value = value.replace(/\\/g, '/');
  while (value.startsWith('./')) value = value.slice(2);
  if (value.startsWith('/') || value.startsWith('../') || value === '..') return null;
  const segments = value.split('/').filter((s) => s !== '');
  if (segments.length === 0 || segments.some((s) => s === '.' || s === '..')) return null;
  return segments.join('/');
}

export function workspaceFileLink(relPath: string): string {
  const normal = normalizeRelativePath(relPath);
  if (normal === null) throw new Error('invalid workspace file path');
  return WORKSPACE_FILE_PREFIX + normal.split('/').map(encodeURIComponent).join('/');
}

export interface WorkspaceFileTarget {
  kind: 'workspace-file';
  relPath: string;
}

/** The workspace file a link target names, or null. */
export function resolveWorkspaceLink(target: string, root: string, origin: string): WorkspaceFileTarget | null {
  const trimmed = target.trim();
  const found = (relPath: string | null) => (relPath === null ? null : { kind: 'workspace-file' as const, relPath });
  if (!hasScheme(trimmed) && !trimmed.startsWith('/')) return found(normalizeRelativePath(trimmed));
  let url: URL | null = null;
  try {
    url = new URL(trimmed);
  } catch {
    url = null;
  }
  if (url && url.protocol === 'oskel:' && url.host === 'workspace-file') {
    const param = url.searchParams.get('path');
    return found(normalizeRelativePath(param ?? url.pathname.replace(/^\/+/, '')));
  }
  const base = root.replace(/\\/g, '/').replace(/\/+$/, '');
  let path: string;
  if (hasScheme(trimmed)) {
    if (!url) return null;
    const local = url.hostname === 'localhost' || url.hostname === '127.0.0.1' || url.hostname === '[::1]';
    if (!local && url.origin !== origin) return null;
    path = decode(url.pathname);
  } else {
    path = decode(trimmed);
  }
  path = path.replace(/\\/g, '/');
  if (path.startsWith('/@fs/')) path = path.slice(4);
  if (base === '' || !path.startsWith(`${base}/`)) return null;
  return found(normalizeRelativePath(path.slice(base.length + 1)));
}
