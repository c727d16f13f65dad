// Small text rules shared by the chat pages: white-space collapsing and cuts
// that never leave half of a surrogate pair behind. A lone surrogate is not
// valid Unicode; the native side's JSON reader refuses it, so a label or a
// title with one would make a whole command fail.

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

// Every run of white space becomes one blank, and the ends are trimmed.
export function collapseWhitespace(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

// Replaces unpaired surrogates (as an agent's JSON escape can produce them)
// with the replacement character.
export function wellFormed(text: string): string {
  return text.replace(LONE_SURROGATE, '\uFFFD');
}

// At most `max` UTF-16 code units; a cut inside a surrogate pair drops the
// pair's first half instead of keeping it alone.
export function cutCodeUnits(text: string, max: number): string {
  const clean = wellFormed(text);
  if (clean.length <= max) return clean;
  let end = max;
  const last = clean.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return clean.slice(0, end);
}

// Texts of more than `max` code points keep their first `max - ellipsis
// length` code points followed by the ellipsis.
export function cutCodePoints(text: string, max: number, ellipsis: string): string {
  const points = Array.from(wellFormed(text));
  if (points.length <= max) return points.join('');
  const keep = Math.max(0, max - Array.from(ellipsis).length);
  return points.slice(0, keep).join('') + ellipsis;
}
