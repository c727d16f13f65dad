// Small text rules shared by the chat pages: white-space collapsing and cuts
// that never leave half of a surrogate pair behind. A lone surrogate is not
// valid Unicode; the native side's JSON reader refuses it, so a label or a
// title with one would make a whole command fail.

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

// Every run of white space becomes one blank, and the ends are trimmed.
export function collapseWhitespace(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

// The characters a regular expression's \s matches.
export function isRegExpSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0xa0) return false;
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

// The start of `collapseWhitespace(text)`: at least its first `minUnits`
// UTF-16 code units (all of it when shorter), found without reading the
// rest, so that a bubble or a label cut from a long answer costs only what
// it shows.
export function collapseWhitespaceHead(text: string, minUnits: number): string {
  let out = '';
  let pendingSpace = false;
  let runStart = -1;
  for (let index = 0; index < text.length; index += 1) {
    if (isRegExpSpace(text.charCodeAt(index))) {
      if (runStart >= 0) {
        out += text.slice(runStart, index);
        runStart = -1;
      }
      pendingSpace = out.length > 0;
      if (out.length >= minUnits) return out;
      continue;
    }
    if (runStart < 0) {
      if (pendingSpace) out += ' ';
      pendingSpace = false;
      runStart = index;
    }
    if (out.length + index - runStart >= minUnits) return out + text.slice(runStart, index + 1);
  }
  if (runStart >= 0) out += text.slice(runStart);
  return out;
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
