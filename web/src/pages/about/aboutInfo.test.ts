import { describe, expect, it } from 'vitest';
import { commitText, readAboutInfo, versionText } from './aboutInfo';

describe('about texts', () => {
  it.each([
    ['0.3.1', 'v0.3.1'],
    [' 0.3.1\n', 'v0.3.1'],
    ['v2.0.0', 'v2.0.0'],
    ['', 'Unknown'],
    ['   ', 'Unknown'],
  ])('version %j shows as %s', (version, shown) => {
    expect(versionText(version, 'Unknown')).toBe(shown);
  });

  it.each([
    ['4deabcc', '4deabcc'],
    [' 4deabcc \n', '4deabcc'],
    ['unknown', 'unknown'],
    ['', '未知'],
  ])('commit %j shows as %s', (commit, shown) => {
    expect(commitText(commit, '未知')).toBe(shown);
  });

  it.each([
    [{ name: 'Mirevan', version: '0.3.1', commit: 'abc' }, { name: 'Mirevan', version: '0.3.1', commit: 'abc' }],
    [{ name: '', version: '0.3.1' }, { name: 'Mirevan', version: '0.3.1', commit: '' }],
    [undefined, { name: 'Mirevan', version: '', commit: '' }],
    ['0.3.1', { name: 'Mirevan', version: '', commit: '' }],
    [{ name: 'Pal', version: 3, commit: null }, { name: 'Pal', version: '3', commit: '' }],
  ])('answer %j is kept as %j', (answer, kept) => {
    expect(readAboutInfo(answer)).toEqual(kept);
  });
});
