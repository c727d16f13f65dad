// The hidden markers at the end of an AI answer, read the same way by the
// pet window and the chat window: one summary marker with the bubble text
// and up to five location markers that point at places of the screenshot
// sent with the question. The reader is more tolerant than the prompt that
// asks for the markers: JSON, or loose key=value pairs.
//
//   [[mirevan_osd:{"n":1,"x":500,"y":500,"label":"short label"}]]
//   [[mirevan_summary:{"text":"short bubble summary"}]]
//
// Pure: no DOM, no bridge.

import { isPlainObject } from './config';
import { collapseWhitespaceHead, cutCodePoints, cutCodeUnits, isRegExpSpace } from './text';

export const SCREEN_TUTOR_MAX_CUES = 5;
export const SCREEN_TUTOR_LABEL_MAX_CHARS = 48;
export const AI_BUBBLE_SUMMARY_MAX_CHARS = 96;
export const SCREEN_TUTOR_BBOX_SCALE = 1000;
export const PAL_SCREEN_TUTOR_CUE_EVENT = 'pal-screen-tutor-cue';

// A marker: "[[", optional white space, the name in any letter case,
// optional white space, ":", the content (the shortest run, line breaks
// allowed, up to the first "]]", trimmed), then "]]". `removeMarkers`
// below reads them in one pass: a backtracking regular expression took
// seconds on an unclosed marker followed by a few thousand blanks.
// Openings of markers that never closed (an answer cut off, a stream still
// running): exactly these, without blanks.
const UNCLOSED_MARKER_PATTERN = /\[\[mirevan_(?:osd|summary):/gi;

// A location marker as read: box coordinates 0..1000 over the screenshot
// (values above 1000 are held at the edge when placed).
export interface ScreenTutorCue {
  n: number | null;
  x: number;
  y: number;
  label: string;
}

// A point on the desktop in logical points.
export interface ScreenPoint {
  n: number | null;
  x: number;
  y: number;
  label: string;
}

export interface AnswerParts {
  detail: string;
  summary: string;
  cue: ScreenTutorCue | null;
  cues: ScreenTutorCue[];
}

export interface ScreenRectLike {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The fields of a capture (`CapturedWindowScreenshot`) that place cues.
export interface CaptureArea {
  screenRect?: unknown;
  window?: unknown;
}

// The payload of "pal-screen-tutor-cue" (chat window to pet window).
export interface ScreenTutorCuePayload {
  points: ScreenPoint[];
  x: number;
  y: number;
  label: string;
  text: string;
  sessionId: string | null;
}

// A number or a numeric text; anything else is NaN.
function readNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

// The first of the keys whose value is present (neither absent nor null).
function firstPresent(record: Record<string, unknown>, keys: readonly string[]): unknown {
  for (const key of keys) {
    const value = record[key];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

// A marker number: a finite value rounded to a whole number, kept from 1 to 5.
export function cueNumber(value: unknown): number | null {
  const number = readNumber(value);
  if (!Number.isFinite(number)) return null;
  const rounded = Math.round(number);
  return rounded >= 1 && rounded <= SCREEN_TUTOR_MAX_CUES ? rounded : null;
}

// A label: text only, white space collapsed, at most 48 UTF-16 code units.
export function cueLabel(value: unknown): string {
  if (typeof value !== 'string') return '';
  return cutCodeUnits(collapseWhitespaceHead(value, SCREEN_TUTOR_LABEL_MAX_CHARS + 2), SCREEN_TUTOR_LABEL_MAX_CHARS).trim();
}

function tryJson(content: string): unknown {
  try {
    return JSON.parse(content);
  } catch {
    return undefined;
  }
}

// The value of a loose key: the key stands at the start of the content or
// after a comma, semicolon or white space, then ":" or "=". `valuePattern`
// holds the value's capture groups; the first occurrence counts.
function looseValue(content: string, keys: string, valuePattern: string): RegExpExecArray | null {
  return new RegExp(`(?:^|[,;\\s])(?:${keys})\\s*[:=]\\s*${valuePattern}`, 'i').exec(content);
}

const QUOTED_OR_BARE = (bareStop: string) => `(?:"([^"]*)"|'([^']*)'|([^${bareStop}]*))`;

function quotedOrBare(match: RegExpExecArray | null): string | undefined {
  if (!match) return undefined;
  return match[1] ?? match[2] ?? match[3] ?? '';
}

function usableCoordinates(x: number, y: number): boolean {
  return Number.isFinite(x) && Number.isFinite(y) && x >= 0 && y >= 0;
}

// Reads one location marker's content; null when it is not a usable cue.
export function parseScreenTutorCue(content: string): ScreenTutorCue | null {
  const text = content.trim();
  if (!text) return null;
  const json = tryJson(text);
  if (isPlainObject(json)) {
    const x = readNumber(json.x);
    const y = readNumber(json.y);
    if (usableCoordinates(x, y)) {
      return {
        n: cueNumber(firstPresent(json, ['n', 'index', 'number'])),
        x,
        y,
        label: cueLabel(firstPresent(json, ['label', 'target', 'text'])),
      };
    }
  }
  const decimal = '(-?\\d+(?:\\.\\d+)?)';
  const x = readNumber(looseValue(text, 'x', decimal)?.[1]);
  const y = readNumber(looseValue(text, 'y', decimal)?.[1]);
  if (!usableCoordinates(x, y)) return null;
  const numberMatch =
    looseValue(text, 'n', '(\\d+)') ?? looseValue(text, 'index', '(\\d+)') ?? looseValue(text, 'number', '(\\d+)');
  return {
    n: cueNumber(numberMatch?.[1]),
    x,
    y,
    label: cueLabel(quotedOrBare(looseValue(text, 'label', QUOTED_OR_BARE(',;\\]\\n')))),
  };
}

function summaryText(value: unknown): string {
  if (typeof value !== 'string') return '';
  return cutCodeUnits(collapseWhitespaceHead(value, AI_BUBBLE_SUMMARY_MAX_CHARS + 2), AI_BUBBLE_SUMMARY_MAX_CHARS).trim();
}

const SUMMARY_KEYS = ['text', 'summary', 'bubble', 'short'] as const;

// Reads one summary marker's content; "" when it holds no summary.
export function parseAnswerSummary(content: string): string {
  const text = content.trim();
  if (!text) return '';
  const json = tryJson(text);
  // A JSON object is never itself a summary: without a usable key it gives
  // none, and the bubble falls back to the answer's text.
  if (isPlainObject(json)) return summaryText(firstPresent(json, SUMMARY_KEYS));
  // The earliest of the keys in the content; a bare value runs up to a
  // comma, "]" or line feed (a semicolon belongs to the sentence).
  const match = looseValue(text, SUMMARY_KEYS.join('|'), QUOTED_OR_BARE(',\\]\\n'));
  return summaryText(match ? quotedOrBare(match) : text);
}

function skipSpaces(text: string, from: number): number {
  let index = from;
  while (index < text.length && isRegExpSpace(text.charCodeAt(index))) index += 1;
  return index;
}

// Whether `name` (lower-case ASCII) stands at `from`, in any letter case.
function asciiNameAt(text: string, from: number, name: string): boolean {
  if (from + name.length > text.length) return false;
  for (let offset = 0; offset < name.length; offset += 1) {
    let code = text.charCodeAt(from + offset);
    if (code >= 0x41 && code <= 0x5a) code += 0x20;
    if (code !== name.charCodeAt(offset)) return false;
  }
  return true;
}

// Removes every closed marker called `name` from `text` and hands each
// one's content (trimmed) to `onContent`, in order. The matches are those
// of the marker patterns above, found in time linear in the text's length:
// each "[[" is looked at once, and once an opening has no "]]" after it,
// no later one has either.
export function removeMarkers(text: string, name: string, onContent: (content: string) => void): string {
  const kept: string[] = [];
  let copied = 0;
  let search = 0;
  for (;;) {
    const start = text.indexOf('[[', search);
    if (start < 0) break;
    search = start + 1;
    let index = skipSpaces(text, start + 2);
    if (!asciiNameAt(text, index, name)) continue;
    index = skipSpaces(text, index + name.length);
    if (text.charCodeAt(index) !== 0x3a) continue;
    const contentStart = skipSpaces(text, index + 1);
    const close = text.indexOf(']]', index + 1);
    if (close < 0) break;
    let contentEnd = close;
    while (contentEnd > contentStart && isRegExpSpace(text.charCodeAt(contentEnd - 1))) contentEnd -= 1;
    onContent(text.slice(Math.min(contentStart, contentEnd), contentEnd));
    kept.push(text.slice(copied, start));
    copied = close + 2;
    search = copied;
  }
  if (copied === 0) return text;
  kept.push(text.slice(copied));
  return kept.join('');
}

// Spaces and tabs before each line feed removed, runs of three or more line
// feeds made two, the ends trimmed; one pass over the lines.
function tidyDetail(text: string): string {
  const lines = text.split('\n');
  for (let index = 0; index < lines.length - 1; index += 1) {
    const line = lines[index] ?? '';
    let end = line.length;
    while (end > 0 && (line.charCodeAt(end - 1) === 0x20 || line.charCodeAt(end - 1) === 0x09)) end -= 1;
    if (end < line.length) lines[index] = line.slice(0, end);
  }
  return lines.join('\n').replace(/\n{3,}/g, '\n\n').trim();
}

// Splits an answer into the text to show, the bubble summary and the cues.
export function extractAiAnswerParts(value: unknown): AnswerParts {
  let text = typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
  const read: ScreenTutorCue[] = [];
  text = removeMarkers(text, 'mirevan_osd', (content) => {
    if (read.length < SCREEN_TUTOR_MAX_CUES) {
      const cue = parseScreenTutorCue(content);
      if (cue) read.push(cue);
    }
  });
  let summary = '';
  text = removeMarkers(text, 'mirevan_summary', (content) => {
    if (!summary) summary = parseAnswerSummary(content);
  });
  const lastOpenings = new Map<string, number>();
  for (const match of text.matchAll(UNCLOSED_MARKER_PATTERN)) {
    lastOpenings.set(match[0].toLowerCase(), match.index);
  }
  if (lastOpenings.size > 0) text = text.slice(0, Math.min(...lastOpenings.values()));
  const detail = tidyDetail(text);
  const cues = read.map((cue, index) => ({ ...cue, n: cue.n ?? index + 1 }));
  return { detail, summary, cue: cues[0] ?? null, cues };
}

// One line of at most 96 code points for a bubble: longer texts keep 93
// followed by "...".
export function compactAnswerSummary(text: unknown): string {
  // Twice the limit in code units holds more than the limit in code points,
  // so whether the line is cut is known from its start.
  const line = collapseWhitespaceHead(typeof text === 'string' ? text : '', 2 * AI_BUBBLE_SUMMARY_MAX_CHARS + 2);
  return cutCodePoints(line, AI_BUBBLE_SUMMARY_MAX_CHARS, '...');
}

function usableArea(value: unknown): ScreenRectLike | null {
  if (!isPlainObject(value)) return null;
  const { x, y, width, height } = value;
  if (typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) return null;
  if (typeof width !== 'number' || typeof height !== 'number') return null;
  if (!(width > 0) || !(height > 0) || !Number.isFinite(width) || !Number.isFinite(height)) return null;
  return { x, y, width, height };
}

// The screen area that the capture's image shows: its `screenRect`, else
// its `window`; null when that area is unusable.
export function captureArea(capture: CaptureArea | null | undefined): ScreenRectLike | null {
  if (!capture) return null;
  return usableArea(capture.screenRect ?? capture.window);
}

// A cue placed on the desktop: box coordinates held to 0..1000 and scaled
// over the captured area. null when the capture has no usable area.
export function screenTutorCueToScreenPoint(
  cue: ScreenTutorCue,
  capture: CaptureArea | null | undefined,
  hereLabel: string,
): ScreenPoint | null {
  const area = captureArea(capture);
  if (!area) return null;
  const scale = (value: number) => Math.min(Math.max(value, 0), SCREEN_TUTOR_BBOX_SCALE) / SCREEN_TUTOR_BBOX_SCALE;
  return {
    n: cue.n,
    x: area.x + scale(cue.x) * area.width,
    y: area.y + scale(cue.y) * area.height,
    label: cue.label || hereLabel,
  };
}

// Every cue that can be placed, in order.
export function screenTutorCuesToScreenPoints(
  cues: readonly ScreenTutorCue[],
  capture: CaptureArea | null | undefined,
  hereLabel: string,
): ScreenPoint[] {
  const points: ScreenPoint[] = [];
  for (const cue of cues) {
    const point = screenTutorCueToScreenPoint(cue, capture, hereLabel);
    if (point) points.push(point);
  }
  return points;
}

// The event payload for placed points; null without a point.
export function screenTutorCuePayload(
  points: readonly ScreenPoint[],
  text: string,
  sessionId: string | null,
): ScreenTutorCuePayload | null {
  const first = points[0];
  if (!first) return null;
  return { points: [...points], x: first.x, y: first.y, label: first.label, text, sessionId };
}

// Reads a received "pal-screen-tutor-cue" payload: its `points` when that is
// a non-empty list, else the single point of its own `x`, `y` and `label`
// numbered 1; the text is `text`, else `message`. The points are not
// checked here: the presenter keeps only those with numeric coordinates.
export function readScreenTutorCuePayload(payload: unknown): {
  points: unknown[];
  text: string;
  sessionId: string | null;
} {
  const record = isPlainObject(payload) ? payload : {};
  const points =
    Array.isArray(record.points) && record.points.length > 0
      ? record.points
      : [{ n: 1, x: record.x, y: record.y, label: record.label }];
  const rawText = record.text ?? record.message;
  return {
    points,
    text: typeof rawText === 'string' ? rawText : '',
    sessionId: typeof record.sessionId === 'string' && record.sessionId ? record.sessionId : null,
  };
}
