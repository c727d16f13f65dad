// The settings previews of the bundled sheets, cut when the pages are built.

// The image of a shipped sheet's preview: the shown row's frames side by
// side, each one preview cell.
export interface ShippedPreview {
  fingerprint: string;
  // Cell width and height, columns, rows.
  grid: [number, number, number, number];
  image: string;
}

// Set by the page build; absent where the code runs unbuilt.
declare const __MIREVAN_SHIPPED_PREVIEWS__: readonly ShippedPreview[] | undefined;

export function shippedPreviews(): readonly ShippedPreview[] {
  return typeof __MIREVAN_SHIPPED_PREVIEWS__ !== 'undefined' && Array.isArray(__MIREVAN_SHIPPED_PREVIEWS__)
    ? __MIREVAN_SHIPPED_PREVIEWS__
    : [];
}
