// Debug-level logging of the failures the pages swallow. Pages never show
// bridge failures to the user; they leave one line here with the error.
export function debugLog(message: string, error?: unknown): void {
  try {
    console.debug(message, error);
  } catch {
    // A console that cannot print must not break the caller.
  }
}
