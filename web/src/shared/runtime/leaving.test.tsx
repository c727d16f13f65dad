// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { onlyClosingLeaves, useLeaving } from './leaving';
import { mountTestRoot, type TestRoot } from './testRoot';

interface Point {
  x: number;
}

// A step that leaves before the next one comes, and a popover that stays while it leaves.
function Step({ step }: { step: number }) {
  const { shown, leaving, onAnimationEnd } = useLeaving(step);
  return (
    <div key={shown} data-step={shown} data-leaving={leaving ? '' : undefined} onAnimationEnd={onAnimationEnd}>
      <span data-inner="" />
    </div>
  );
}

function Popover({ point }: { point: Point | null }) {
  const { shown, leaving, onAnimationEnd } = useLeaving(point, onlyClosingLeaves);
  if (!shown) return null;
  return <div data-popover={shown.x} data-leaving={leaving ? '' : undefined} onAnimationEnd={onAnimationEnd} />;
}

let mounted: TestRoot;
let root: TestRoot['root'];
let container: HTMLElement;

beforeEach(() => {
  mounted = mountTestRoot();
  ({ root, container } = mounted);
});

afterEach(() => mounted.unmount());

const rendered = (selector: string) => container.querySelector<HTMLElement>(selector);
const endAnimation = (element: Element | null) =>
  act(() => {
    element!.dispatchEvent(new Event('animationend', { bubbles: true }));
  });

describe('useLeaving', () => {
  it('keeps a step shown, marked as leaving, until its own animation ends, then shows the latest', () => {
    act(() => root.render(<Step step={0} />));
    expect(rendered('[data-step]')?.dataset.step).toBe('0');
    // The entrance ending changes nothing.
    endAnimation(rendered('[data-step]'));
    expect(rendered('[data-step]')?.hasAttribute('data-leaving')).toBe(false);

    act(() => root.render(<Step step={1} />));
    act(() => root.render(<Step step={2} />));
    expect(rendered('[data-step]')?.dataset.step).toBe('0');
    expect(rendered('[data-step]')?.hasAttribute('data-leaving')).toBe(true);

    // An animation inside the leaving element does not end its leaving.
    endAnimation(rendered('[data-inner]'));
    expect(rendered('[data-step]')?.dataset.step).toBe('0');

    endAnimation(rendered('[data-step]'));
    expect(rendered('[data-step]')?.dataset.step).toBe('2');
    expect(rendered('[data-step]')?.hasAttribute('data-leaving')).toBe(false);
  });

  it('moves an open popover at once, keeps a closed one where it was while it leaves, and reopens it', () => {
    act(() => root.render(<Popover point={{ x: 1 }} />));
    act(() => root.render(<Popover point={{ x: 2 }} />));
    expect(rendered('[data-popover]')?.dataset.popover).toBe('2');
    expect(rendered('[data-popover]')?.hasAttribute('data-leaving')).toBe(false);

    act(() => root.render(<Popover point={null} />));
    expect(rendered('[data-popover]')?.dataset.popover).toBe('2');
    expect(rendered('[data-popover]')?.hasAttribute('data-leaving')).toBe(true);
    endAnimation(rendered('[data-popover]'));
    expect(rendered('[data-popover]')).toBeNull();

    act(() => root.render(<Popover point={{ x: 3 }} />));
    act(() => root.render(<Popover point={null} />));
    // Opened again before its leaving animation ended: it stays, at the new point.
    act(() => root.render(<Popover point={{ x: 4 }} />));
    expect(rendered('[data-popover]')?.dataset.popover).toBe('4');
    expect(rendered('[data-popover]')?.hasAttribute('data-leaving')).toBe(false);
  });
});
