import { describe, expect, it } from 'vitest';
import {
  BUILT_IN_AVATARS,
  activeAvatarFromList,
  avatarKey,
  avatarSource,
  cssUrl,
  isProtectedAvatar,
  normalizeAvatarList,
} from './avatar';

// Stands in for the shell's conversion of a file path into an asset address.
const toAsset = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;

describe('avatar list', () => {
  it('puts copies of the built-ins first, in their order', () => {
    const list = normalizeAvatarList(undefined);
    expect(list.map((avatar) => avatar.id)).toEqual(['dobu', 'zekko', 'ruruka', 'tiru']);
    expect(list[2]).toEqual({
      id: 'ruruka',
      name: 'Ruruka',
      description: 'Built-in Ruruka Pal',
      path: './assets/Ruruka/spritesheet.webp',
      built_in: true,
      version: 0,
    });
    list[0].name = 'changed';
    expect(BUILT_IN_AVATARS[0].name).toBe('Dobu');
  });

  it('adds installed avatars with a spritesheet and an id of their own, in the given order', () => {
    const installed = [
      { id: 'moth', name: 'Moth', description: '', path: '/data/avatars/moth/spritesheet.webp', built_in: false, version: 5 },
      { id: 'ruruka', name: 'Fake', description: '', path: '/data/avatars/ruruka/spritesheet.webp', built_in: false, version: 1 },
      { id: 'blank', name: 'Blank', path: '   ' },
      { id: 'none', name: 'None', path: null },
      'junk',
      { id: 'anchor', path: '/data/avatars/anchor/spritesheet.webp' },
    ];
    const list = normalizeAvatarList(installed);
    expect(list.map((avatar) => avatar.id)).toEqual(['dobu', 'zekko', 'ruruka', 'tiru', 'moth', 'anchor']);
    expect(list[2].name).toBe('Ruruka');
    expect(list[5]).toMatchObject({ name: 'anchor', description: '', version: 0, built_in: false });
  });

  it('falls back to the first avatar when the wanted one is gone', () => {
    const list = normalizeAvatarList([]);
    expect(activeAvatarFromList(list, 'tiru')?.id).toBe('tiru');
    expect(activeAvatarFromList(list, 'deleted')?.id).toBe('dobu');
    expect(activeAvatarFromList([], 'dobu')).toBeNull();
  });

  it.each([
    [{ id: 'dobu' }, true],
    [{ id: 'mine', built_in: true }, true],
    [{ id: 'mine', builtIn: true }, true],
    [{ id: 'mine', built_in: false }, false],
  ])('protects %j from removal: %s', (avatar, expected) => {
    expect(isProtectedAvatar(avatar)).toBe(expected);
  });

  it('keys detected frames by identity, version and geometry', () => {
    const frame = { width: 192, height: 208, columns: 8, rows: 9 };
    const avatar = { id: 'moth', version: 1, path: '/a' };
    expect(avatarKey(avatar, frame)).toBe(avatarKey({ ...avatar }, { ...frame }));
    expect(avatarKey(avatar, frame)).not.toBe(avatarKey({ ...avatar, version: 2 }, frame));
    expect(avatarKey(avatar, frame)).not.toBe(avatarKey(avatar, { ...frame, columns: 7 }));
  });
});

describe('avatarSource', () => {
  it.each([
    ['./assets/Dobu/spritesheet.webp', 0, './assets/Dobu/spritesheet.webp'],
    ['  ../assets/x.webp  ', 0, '../assets/x.webp'],
    ['assets/x.webp', 2, 'assets/x.webp?v=2'],
    ['app://localhost/assets/x.webp', 0, 'app://localhost/assets/x.webp'],
    ['ASSET://localhost/x.webp', 0, 'ASSET://localhost/x.webp'],
    ['/home/u/avatars/moth/spritesheet.webp', 3, `${toAsset('/home/u/avatars/moth/spritesheet.webp')}?v=3`],
    ['/home/u/avatars/moth/spritesheet.webp', 0, toAsset('/home/u/avatars/moth/spritesheet.webp')],
    ['C:\\avatars\\x.webp', 0, toAsset('C:\\avatars\\x.webp')],
    ['C:/avatars/x.webp', 0, toAsset('C:/avatars/x.webp')],
    ['\\\\server\\share\\x.webp', 0, toAsset('\\\\server\\share\\x.webp')],
  ])('uses %j (version %s) as %j', (path, version, expected) => {
    expect(avatarSource({ id: 'a', path, version }, toAsset)).toBe(expected);
  });

  it.each([
    'https://example.com/sheet.webp',
    'http://localhost:8080/sheet.webp',
    'file:///etc/passwd',
    'data:image/webp;base64,AAAA',
    'javascript:alert(1)',
    'blob:app://localhost/1',
  ])('refuses %j, which is neither a page path nor an app address', (path) => {
    expect(avatarSource({ id: 'a', path, version: 0 }, toAsset)).toBeNull();
  });

  it('refuses a file address that does not come out as an app or page address', () => {
    const path = '//evil.example/sheet.webp';
    // Outside the shell the conversion hands the path back unchanged.
    expect(avatarSource({ id: 'a', path, version: 0 }, (p) => p)).toBeNull();
    expect(avatarSource({ id: 'a', path: '/data/x.webp', version: 0 }, (p) => p)).toBe('/data/x.webp');
    expect(avatarSource({ id: 'a', path: '/data/x.webp', version: 0 }, () => 'https://x/y')).toBeNull();
  });

  it('gives nothing for an avatar without a spritesheet', () => {
    expect(avatarSource({ id: 'a', path: ' ' }, toAsset)).toBeNull();
    expect(avatarSource(null, toAsset)).toBeNull();
  });
});

describe('cssUrl', () => {
  it.each([
    ['./assets/Dobu/spritesheet.webp', 'url("./assets/Dobu/spritesheet.webp")'],
    ['a"); background: red; x("', 'url("a\\"); background: red; x(\\"")'],
    ['a\\b', 'url("a\\\\b")'],
    ['a\nb', 'url("a\\a b")'],
  ])('quotes %j as %s', (address, expected) => {
    expect(cssUrl(address)).toBe(expected);
  });
});
