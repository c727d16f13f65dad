// Bytes as standard base64 text (with "=" padding), the compact form in
// which a page sends an upload's bytes: a third larger than the bytes,
// where a JSON list of numbers is about four times larger and is parsed
// number by number.

type NativeEncoder = { toBase64?: () => string };

// Whole groups of three bytes per chunk, so that the chunks' texts can be
// joined without padding in between.
const CHUNK_BYTES = 3 * 16 * 1024;

// With the engine's own encoder when it has one, else by chunks through
// `btoa`.
export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & NativeEncoder).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  return base64ByChunks(bytes);
}

export function base64ByChunks(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += CHUNK_BYTES) {
    const chunk = bytes.subarray(start, start + CHUNK_BYTES);
    let binary = '';
    for (let i = 0; i < chunk.length; i += 4096) {
      binary += String.fromCharCode(...chunk.subarray(i, i + 4096));
    }
    parts.push(btoa(binary));
  }
  return parts.join('');
}
