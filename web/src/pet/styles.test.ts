import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The pet window is shaped to what the page draws (and, without a
// compositor, only that is shown): a shadow outside the speech bubble or
// the history panel was either cut off with a hard edge or dimmed the
// windows below as a box. Their shadows stay inside them.
const css = readFileSync(new URL('./styles.css', import.meta.url), 'utf8');

function declarations(selector: string): string {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const rule = new RegExp(`(?:^|\\n|,)\\s*${escaped}\\s*(?:,[^{]*)?\\{([^}]*)\\}`).exec(css);
  if (!rule) throw new Error(`no rule for ${selector}`);
  return rule[1] ?? '';
}

// The layers of a box-shadow value, split at commas outside brackets.
function shadowLayers(block: string): string[] {
  const value = /box-shadow:\s*([^;]*);/.exec(block)?.[1] ?? '';
  const layers: string[] = [];
  let depth = 0;
  let current = '';
  for (const char of value) {
    if (char === '(') depth += 1;
    if (char === ')') depth -= 1;
    if (char === ',' && depth === 0) {
      layers.push(current.trim());
      current = '';
    } else current += char;
  }
  if (current.trim()) layers.push(current.trim());
  return layers;
}

describe('shadows of the pet page', () => {
  it.each(['.pal-say', '.pal-say.is-openable:hover', '.chat-history'])('%s casts none outside itself', (selector) => {
    const layers = shadowLayers(declarations(selector));
    expect(layers.length).toBeGreaterThan(0);
    expect(layers.filter((layer) => layer !== 'none' && !layer.startsWith('inset'))).toEqual([]);
    expect(declarations(selector)).not.toMatch(/var\(--shadow-shell/);
  });
});
