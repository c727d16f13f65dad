// The shell destroys the page of an auxiliary window that has stayed hidden
// for a while, so that a hidden window holds no memory, and builds it again
// on its next show. Before it does, it asks the page through
// `window.__mirevanMayRelease()`: a page with work under way that it would
// lose (a question being answered, a save on its way) answers false and is
// asked again later; otherwise every flush registered here runs at once
// (what the user would miss goes to page storage) and the answer is true.

type Check = () => boolean;
type Flush = () => void;

const keepers = new Set<Check>();
const flushes = new Set<Flush>();

declare global {
  interface Window {
    __mirevanMayRelease?: () => boolean;
  }
}

// Whether the page may go now; runs the flushes when it may.
export function mayReleasePage(): boolean {
  for (const keep of keepers) {
    try {
      if (keep()) return false;
    } catch {
      // A check that fails keeps nothing.
    }
  }
  for (const flush of flushes) {
    try {
      flush();
    } catch {
      // One flush that fails does not stop the others.
    }
  }
  return true;
}

function install(): void {
  if (typeof window !== 'undefined') window.__mirevanMayRelease = mayReleasePage;
}

// Keeps the page while `check` answers true. Returns the removal.
export function keepPageWhile(check: Check): () => void {
  install();
  keepers.add(check);
  return () => keepers.delete(check);
}

// Runs `flush` just before the page is released. Returns the removal.
export function beforePageRelease(flush: Flush): () => void {
  install();
  flushes.add(flush);
  return () => flushes.delete(flush);
}
