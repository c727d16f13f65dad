// What the about window shows of `get_app_about`'s answer.

import { isPlainObject } from '../../shared/config';

export interface AboutInfo {
  name: string;
  version: string;
  commit: string;
}

export const PRODUCT_NAME = 'Mirevan';
export const START_ABOUT_INFO: AboutInfo = Object.freeze({ name: PRODUCT_NAME, version: '', commit: '' });

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

// The answer as the page keeps it: the product name when the name is empty,
// empty version and commit when they are absent.
export function readAboutInfo(answer: unknown): AboutInfo {
  const record = isPlainObject(answer) ? answer : {};
  return {
    name: text(record.name) || PRODUCT_NAME,
    version: text(record.version),
    commit: text(record.commit),
  };
}

// The version with a leading "v" (added when missing), or `unknown` when empty.
export function versionText(version: string, unknown: string): string {
  const trimmed = version.trim();
  if (!trimmed) return unknown;
  return trimmed.startsWith('v') ? trimmed : `v${trimmed}`;
}

export function commitText(commit: string, unknown: string): string {
  return commit.trim() || unknown;
}

// How long the page waits for `get_app_about` before its first render: the
// window shows once the page has rendered, so an answer within this time
// is in the first frame. A later answer replaces the start values.
export const ABOUT_FIRST_RENDER_WAIT_MS = 400;

// The about info read by `read` (the shell's answer), settled within
// `waitMs`: null when the read fails or takes longer.
export function aboutInfoWithin(read: Promise<unknown>, waitMs: number): Promise<AboutInfo | null> {
  return new Promise((settle) => {
    const timer = setTimeout(() => settle(null), waitMs);
    read.then(
      (answer) => {
        clearTimeout(timer);
        settle(readAboutInfo(answer));
      },
      () => {
        clearTimeout(timer);
        settle(null);
      },
    );
  });
}
