// Pure rules of live sessions: invites, room ids, server addresses, project keys,
// which paths may be shared and written, participant colours.

export const COLLAB_COLORS = ['#2563eb', '#db2777', '#16a34a', '#d97706', '#9333ea', '#0891b2'] as const;
export const SERVER_KEY = 'kivo.collab.server';
export const PROFILE_KEY = 'oskel.profile';

export type CollabStatus = 'off' | 'connecting' | 'connected' | 'local-only' | 'mismatch' | 'error';

export interface CollabParticipant {
  clientId: number;
  name: string;
  color: string;
}

export const colorFor = (clientId: number) => COLLAB_COLORS[Math.abs(clientId) % COLLAB_COLORS.length];

function randomHex(bytes = 16): string {
  const data = new Uint8Array(bytes);
  crypto.getRandomValues(data);
  return Array.from(data, (b) => b.toString(16).padStart(2, '0')).join('');
}

export const newRoomId = () => `kivo-${randomHex()}`;
export const newToken = () => randomHex();

// A room id travels in the server's URL path and a token in its query: both are kept to
// characters that cannot change the address they are put into.
const ROOM_ID = /^[A-Za-z0-9_-]{1,128}$/;
const TOKEN = /^[A-Za-z0-9_-]{0,256}$/;
export const INVALID_INVITE = 'That invite is not valid: it should look like kivo-…#….';

export interface ParsedInvite {
  roomPart: string;
  tokenPart: string;
}

/** Room before the first "#", token up to any second "#". */
export function parseInvite(input: string | undefined): ParsedInvite {
  const text = (input ?? '').trim();
  const hash = text.indexOf('#');
  if (hash < 0) return { roomPart: text, tokenPart: '' };
  const rest = text.slice(hash + 1);
  const second = rest.indexOf('#');
  return { roomPart: text.slice(0, hash).trim(), tokenPart: second < 0 ? rest : rest.slice(0, second) };
}

export function isValidRoomId(room: string): boolean {
  return ROOM_ID.test(room);
}

export function isValidToken(token: string): boolean {
  return TOKEN.test(token);
}

export const inviteOf = (roomId: string, token: string) => (token ? `${roomId}#${token}` : roomId);

/** What the provider is given: the address without its http(s) scheme and trailing slashes. */
export function hostText(address: string): string {
  return address.trim().replace(/^https?:\/\//, '').replace(/\/+$/, '');
}

/** The manuscript folder's last name; "project" when that is empty; "" without a root. */
export function projectKeyOf(root: string | null | undefined): string {
  if (!root) return '';
  const segments = root.replace(/[/\\]+$/, '').split(/[/\\]/);
  return segments[segments.length - 1] || 'project';
}

const BINDABLE = /\.(tex|bib|cls|sty|md|txt)$/i;

/** Files the editor binds to a shared text. */
export const isBindablePath = (path: string) => BINDABLE.test(path);

/**
 * A shared path this participant will write into its folder: plain, relative, no dot
 * segments, a bindable extension. A peer can put any key into the shared map.
 */
export function isShareablePath(path: string): boolean {
  if (!path || path.length > 1024 || !isBindablePath(path)) return false;
  if (path.startsWith('/') || path.includes('\\') || path.includes('\0') || /^[A-Za-z]:/.test(path)) return false;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(path)) return false;
  return path.split('/').every((segment) => segment !== '' && !segment.startsWith('.'));
}

/** The profile's name, "Anonymous" when empty or unreadable. */
export function displayNameFrom(profileJson: unknown): string {
  const name = profileJson && typeof profileJson === 'object' ? (profileJson as { name?: unknown }).name : undefined;
  return typeof name === 'string' && name.trim() ? name.trim() : 'Anonymous';
}

export function participantsFrom(states: Map<number, Record<string, unknown>>): CollabParticipant[] {
  const out: CollabParticipant[] = [];
  states.forEach((state, clientId) => {
    const user = (state?.user ?? {}) as { name?: unknown; color?: unknown };
    out.push({
      clientId,
      name: typeof user.name === 'string' && user.name ? user.name : 'Anonymous',
      color: typeof user.color === 'string' && user.color ? user.color : colorFor(clientId),
    });
  });
  return out;
}

export function flushFailureMessage(count: number): string {
  return `Could not write ${count} live-session file${count === 1 ? '' : 's'} to disk.`;
}

/** The tree holds a file at `path`. */
export function treeHasFile(tree: ReadonlyArray<{ path: string; type: string; children?: ReadonlyArray<unknown> }>, path: string): boolean {
  for (const node of tree) {
    if (node.type !== 'dir' && node.path === path) return true;
    if (node.type === 'dir' && path.startsWith(`${node.path}/`) && treeHasFile((node.children ?? []) as typeof tree, path)) return true;
  }
  return false;
}
