// Style writes of the pet page. Every per-frame write goes through these
// writers, which skip a write whose value is already in place: an idle pet
// then writes nothing, and the web view repaints only when something visible
// changed.

export interface StyleTarget {
  setProperty(name: string, value: string): void;
  getPropertyValue(name: string): string;
}

interface StyledElement {
  style: StyleTarget;
}

export class StyleWriter {
  private readonly rootValues = new Map<string, string>();
  private readonly cachedValues = new Map<string, string>();
  // Writes that reached the page (for tests and measurements).
  writes = 0;
  // Told of every root property write that changed a value.
  onRootChange: ((name: string) => void) | null = null;

  constructor(private readonly rootStyle: StyleTarget | null) {}

  // A custom property on the root element.
  setRootStyleProperty(name: string, value: string): void {
    if (!this.rootStyle || this.rootValues.get(name) === value) return;
    this.rootStyle.setProperty(name, value);
    this.rootValues.set(name, value);
    this.writes += 1;
    this.onRootChange?.(name);
  }

  // The value last written to a root property, if any.
  rootValue(name: string): string | undefined {
    return this.rootValues.get(name);
  }

  // A custom property on an element's inline style, unless it already reads
  // that value.
  setCustomStyleProperty(style: StyleTarget | null | undefined, name: string, value: string): void {
    if (!style || style.getPropertyValue(name) === value) return;
    style.setProperty(name, value);
    this.writes += 1;
  }

  // An inline style property; with a cache key the write is skipped when the
  // cache holds the value. Nothing happens for a missing element.
  setElementStyleValue(element: StyledElement | null | undefined, property: string, value: string, cacheKey?: string): void {
    if (!element) return;
    if (cacheKey !== undefined && this.cachedValues.get(cacheKey) === value) return;
    element.style.setProperty(property, value);
    if (cacheKey !== undefined) this.cachedValues.set(cacheKey, value);
    this.writes += 1;
  }

  setSpriteBackgroundImage(sprite: StyledElement | null, value: string): void {
    this.setElementStyleValue(sprite, 'background-image', value, 'sprite:background-image');
  }

  setSpriteBackgroundSize(sprite: StyledElement | null, value: string): void {
    this.setElementStyleValue(sprite, 'background-size', value, 'sprite:background-size');
  }

  setSpriteBackgroundPosition(sprite: StyledElement | null, value: string): void {
    this.setElementStyleValue(sprite, 'background-position', value, 'sprite:background-position');
  }

  setSpriteTransform(sprite: StyledElement | null, value: string): void {
    this.setElementStyleValue(sprite, 'transform', value, 'sprite:transform');
  }

  setStageSize(stage: StyledElement | null, width: string, height: string): void {
    this.setElementStyleValue(stage, 'width', width, 'stage:width');
    this.setElementStyleValue(stage, 'height', height, 'stage:height');
  }
}
