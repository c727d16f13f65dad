// The avatar list as the pages see it: the four built-in avatars that ship
// with the pages, followed by the installed ones from `list_avatars`, and the
// rules that turn an avatar into a loadable spritesheet address.

export interface AvatarInfo {
  id: string;
  name: string;
  description: string;
  // Spritesheet location: a page-relative asset path, an app address or a
  // file path; null when the avatar has none.
  path: string | null;
  built_in: boolean;
  // Installed avatars: the spritesheet's modification time; 0 for built-ins.
  version: number;
}

export const BUILT_IN_AVATARS: readonly Readonly<AvatarInfo>[] = Object.freeze(
  [
    ['dobu', 'Dobu'],
    ['zekko', 'Zekko'],
    ['ruruka', 'Ruruka'],
    ['tiru', 'Tiru'],
  ].map(([id, name]) =>
    Object.freeze({
      id,
      name,
      description: `Built-in ${name} Pal`,
      path: `./assets/${name}/spritesheet.webp`,
      built_in: true,
      version: 0,
    }),
  ),
);

export const BUILT_IN_AVATAR_IDS: ReadonlySet<string> = new Set(BUILT_IN_AVATARS.map((avatar) => avatar.id));

// Makes a loadable address of a local file path (the shell's asset protocol).
export type FileUrlMaker = (path: string) => string;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function hasAvatarSpritesheet(avatar: unknown): boolean {
  return isRecord(avatar) && typeof avatar.path === 'string' && avatar.path.trim() !== '';
}

// Built-in avatars cannot be removed, nor can anything that claims to be one.
export function isProtectedAvatar(avatar: unknown): boolean {
  if (!isRecord(avatar)) return false;
  return (
    (typeof avatar.id === 'string' && BUILT_IN_AVATAR_IDS.has(avatar.id)) ||
    avatar.built_in === true ||
    avatar.builtIn === true
  );
}

// One listed avatar as a typed record; null for an entry without a string id
// or without a spritesheet.
function installedAvatar(entry: unknown): AvatarInfo | null {
  if (!isRecord(entry) || typeof entry.id !== 'string' || !hasAvatarSpritesheet(entry)) return null;
  const version = typeof entry.version === 'number' && Number.isFinite(entry.version) ? entry.version : 0;
  return {
    id: entry.id,
    name: typeof entry.name === 'string' ? entry.name : entry.id,
    description: typeof entry.description === 'string' ? entry.description : '',
    path: entry.path as string,
    built_in: entry.built_in === true,
    version,
  };
}

// Copies of the built-ins first, then every listed avatar that has a
// spritesheet and does not reuse a built-in id. Anything that is not a list
// gives the built-ins alone.
export function normalizeAvatarList(list: unknown): AvatarInfo[] {
  const avatars: AvatarInfo[] = BUILT_IN_AVATARS.map((avatar) => ({ ...avatar }));
  if (!Array.isArray(list)) return avatars;
  for (const entry of list) {
    const avatar = installedAvatar(entry);
    if (avatar && !BUILT_IN_AVATAR_IDS.has(avatar.id)) avatars.push(avatar);
  }
  return avatars;
}

// The avatar with the wanted id, else the first of the list; null for an
// empty list.
export function activeAvatarFromList<T extends { id: string }>(list: readonly T[], id: unknown): T | null {
  return list.find((avatar) => avatar.id === id) ?? list[0] ?? null;
}

const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const WINDOWS_DRIVE = /^[A-Za-z]:[\\/]/;
// The only address schemes a spritesheet may come from: the app's own pages
// and its local asset protocol. Anything else (http, file, data, javascript)
// is never loaded.
const ALLOWED_SCHEMES: ReadonlySet<string> = new Set(['app', 'asset']);

function isPagePath(path: string): boolean {
  return path.startsWith('./') || path.startsWith('../') || path.startsWith('assets/');
}

function urlScheme(path: string): string | null {
  if (WINDOWS_DRIVE.test(path) || path.startsWith('\\\\')) return null;
  const match = SCHEME.exec(path);
  return match ? match[1].toLowerCase() : null;
}

// True for an address the page may load a spritesheet from: a page-relative
// path, a path on the page's own origin, or one of the app's own schemes.
export function isAllowedSpriteAddress(address: string): boolean {
  if (isPagePath(address)) return true;
  const scheme = urlScheme(address);
  if (scheme !== null) return ALLOWED_SCHEMES.has(scheme);
  return address.startsWith('/') && !address.startsWith('//');
}

// The spritesheet address of an avatar, or null when it has none or it
// points anywhere but the pages and the app's own schemes. A file path goes
// through the shell's file-URL maker. A non-zero version is appended as a
// query so that a re-installed avatar is fetched anew.
export function avatarSource(avatar: unknown, fileUrl: FileUrlMaker): string | null {
  if (!hasAvatarSpritesheet(avatar)) return null;
  const record = avatar as Record<string, unknown>;
  const path = (record.path as string).trim();
  let address: string;
  if (isPagePath(path)) {
    address = path;
  } else if (urlScheme(path) !== null) {
    if (!isAllowedSpriteAddress(path)) return null;
    address = path;
  } else {
    address = fileUrl(path);
    if (typeof address !== 'string' || address === '' || !isAllowedSpriteAddress(address)) return null;
  }
  const version = typeof record.version === 'number' && Number.isFinite(record.version) ? record.version : 0;
  return version !== 0 ? `${address}?v=${version}` : address;
}

// A cache key for an avatar's detected frames: its identity and version plus
// the frame geometry it was detected with.
export function avatarKey(
  avatar: { id?: unknown; version?: unknown; path?: unknown },
  frame: { width: number; height: number; columns: number; rows: number },
): string {
  return JSON.stringify([avatar.id, avatar.version, avatar.path, frame.width, frame.height, frame.columns, frame.rows]);
}

// A CSS url() value for an address, quoted and escaped so that no address
// can end the string or the declaration.
export function cssUrl(address: string): string {
  let escaped = '';
  for (const char of address) {
    const code = char.codePointAt(0) ?? 0;
    if (char === '"' || char === '\\') {
      escaped += `\\${char}`;
    } else if (code < 0x20 || code === 0x7f) {
      // Control characters (line breaks among them) cannot appear in a CSS
      // string; a hex escape with its terminating blank stands for them.
      escaped += `\\${code.toString(16)} `;
    } else {
      escaped += char;
    }
  }
  return `url("${escaped}")`;
}
