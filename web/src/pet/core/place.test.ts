import { describe, expect, it } from 'vitest';
import { placeAt, setPlace, startCarriedMove, stopCarriedMove } from './place';
import { createPetState } from './state';

// A move from t0 = 1000 to t1 = 1400 that walks 1 point a ms to the right,
// its speed 1000 points a second until the brake at 1300.
function carried() {
  const state = createPetState(0);
  setPlace(state, 100, 50);
  state.vx = 0;
  const move = startCarriedMove(state, {
    t0: 1000,
    t1: 1400,
    path: (from, at) => ({ x: from.x + (at - 1000), y: from.y, vx: at < 1300 ? 1000 : 0 }),
  });
  return { state, move };
}

describe("the pet's place", () => {
  it('follows a carried move by the time, within its span, while the state keeps where it began', () => {
    const { state, move } = carried();
    expect(state.carried).toBe(move);
    expect(move.from).toEqual({ x: 100, y: 50 });
    expect([900, 1000, 1250, 1400, 5000].map((at) => placeAt(state, at).x)).toEqual([100, 100, 350, 500, 500]);
    expect([state.x, state.y]).toEqual([100, 50]);
  });

  it('ends a carried move where it is put, or where the move has left it with its speeds', () => {
    const put = carried().state;
    setPlace(put, 7, 8);
    expect(put.carried).toBeNull();
    expect(placeAt(put, 1250)).toEqual({ x: 7, y: 8 });
    expect(put.vx).toBe(0);

    const stopped = carried().state;
    stopCarriedMove(stopped, 1250);
    expect(stopped.carried).toBeNull();
    expect([stopped.x, stopped.y, stopped.vx]).toEqual([350, 50, 1000]);
    // Nothing more to stop.
    stopCarriedMove(stopped, 1390);
    expect(stopped.x).toBe(350);
  });
});
