import { describe, expect, it } from 'vitest';
import { glowsOfFilter, NativeSpriteSender, type NativeSpriteFrame, type NativeSpriteHost } from './nativeSprite';

const FRAME: NativeSpriteFrame = {
  sheet: 'app://localhost/assets/spritesheet.webp',
  columns: 8,
  rows: 9,
  row: 0,
  column: 0,
  mirror: 1,
  rotation: 0,
  footOffset: 4,
  box: { x: 24, y: 24, width: 153.6, height: 166.4 },
  glow: false,
  scale: 1,
  opacity: 1,
  effectGlows: [],
  visible: true,
};

const WINDOW = { x: 10, y: 600, width: 202, height: 215 };

// A host that records what reached the shell and runs "later" work when
// the test says the step is over.
function recordingHost(fail = false) {
  const calls: string[] = [];
  const later: (() => void)[] = [];
  const failures: unknown[] = [];
  const host: NativeSpriteHost = {
    send: (frame, window, play) => {
      calls.push(
        `draw ${frame.row}:${frame.column}${frame.visible ? '' : ' hidden'}${window ? ` window ${window.x},${window.y}` : ''}${play ? ` play ${play.columns.join(',')}` : ''}`,
      );
      return fail ? Promise.reject(new Error('no sprite here')) : Promise.resolve(null);
    },
    moveWindow: (rect) => {
      calls.push(`move ${rect.x},${rect.y}`);
      return Promise.resolve(null);
    },
    later: (callback) => void later.push(callback),
    failed: (error) => void failures.push(error),
  };
  const endStep = () => later.splice(0).forEach((callback) => callback());
  return { host, calls, endStep, failures };
}

describe('the sprite drawn by the shell', () => {
  it('sends a frame only when what is drawn changes, once per step', () => {
    const { host, calls, endStep } = recordingHost();
    const sender = new NativeSpriteSender(host);
    sender.update(FRAME);
    sender.update({ ...FRAME, column: 1 });
    endStep();
    // The same frame again, however often, sends nothing.
    sender.update({ ...FRAME, column: 1, box: { ...FRAME.box } });
    endStep();
    sender.update({ ...FRAME, column: 1 });
    endStep();
    const glow = { red: 80, green: 226, blue: 255, alpha: 0.95, blur: 10 };
    for (const change of [
      { mirror: -1 },
      { rotation: 90 },
      { box: { ...FRAME.box, x: 30 } },
      { visible: false },
      { glow: true },
      { scale: 0.5, opacity: 0.4 },
      { effectGlows: [glow] },
      { effectGlows: [{ ...glow, blur: 11 }] },
    ]) {
      sender.update({ ...FRAME, column: 1, ...change });
      endStep();
    }
    expect(calls).toEqual(['draw 0:1', ...Array(3).fill('draw 0:1'), 'draw 0:1 hidden', ...Array(4).fill('draw 0:1')]);
  });

  it('carries a changed frame with the window move of the same step', async () => {
    const { host, calls, endStep } = recordingHost();
    const sender = new NativeSpriteSender(host);
    sender.update(FRAME);
    await sender.moveWindow(WINDOW);
    endStep();
    // Nothing changed since: a plain move.
    await sender.moveWindow({ ...WINDOW, x: 12 });
    expect(calls).toEqual(['draw 0:0 window 10,600', 'move 12,600']);
  });

  it('hands drawing back to the page when the shell refuses, and still moves the window', async () => {
    const { host, calls, endStep, failures } = recordingHost(true);
    const sender = new NativeSpriteSender(host);
    sender.update(FRAME);
    await sender.moveWindow(WINDOW);
    expect(failures).toHaveLength(1);
    expect(sender.active).toBe(false);
    sender.update({ ...FRAME, column: 2 });
    endStep();
    await sender.moveWindow({ ...WINDOW, x: 20 });
    expect(calls).toEqual(['draw 0:0 window 10,600', 'move 10,600', 'move 20,600']);
  });

  it('sends nothing for frames of the row the shell plays, and ends the play with another frame or a move', async () => {
    const { host, calls, endStep } = recordingHost();
    const sender = new NativeSpriteSender(host);
    const play = { columns: [0, 1, 2, 3], interval: 166, index: 1, elapsed: 20 };
    sender.update({ ...FRAME, column: 1 });
    sender.play({ ...FRAME, column: 1 }, play);
    endStep();
    for (const column of [2, 3, 0, 1]) {
      sender.update({ ...FRAME, column });
      endStep();
    }
    expect(calls).toEqual(['draw 0:1 play 0,1,2,3']);
    expect(sender.playing?.play).toEqual(play);

    // Another pose ends the play: the frame is sent plainly.
    sender.update({ ...FRAME, column: 2, mirror: -1 });
    endStep();
    expect(sender.playing).toBeNull();
    // A play asked for in a step with a window move goes with the move; a
    // later move ends it, and the next frame goes, even one equal to the
    // frame the play started with.
    sender.play({ ...FRAME, column: 1 }, play);
    await sender.moveWindow(WINDOW);
    endStep();
    await sender.moveWindow({ ...WINDOW, x: 12 });
    sender.update({ ...FRAME, column: 1 });
    endStep();
    expect(calls.slice(1)).toEqual(['draw 0:2', 'draw 0:1 window 10,600 play 0,1,2,3', 'move 12,600', 'draw 0:1']);
  });

  it('reads the glows of a computed filter', () => {
    const cases: [string, unknown[]][] = [
      ['none', []],
      [
        'drop-shadow(rgba(80, 226, 255, 0.95) 0px 0px 10px) drop-shadow(rgb(255, 92, 212) 0px 0px 18px)',
        [
          { red: 80, green: 226, blue: 255, alpha: 0.95, blur: 10 },
          { red: 255, green: 92, blue: 212, alpha: 1, blur: 18 },
        ],
      ],
      ['drop-shadow(rgb(80 226 255 / 0.5) 0px 0px 4.5px)', [{ red: 80, green: 226, blue: 255, alpha: 0.5, blur: 4.5 }]],
      // An offset shadow, a transparent one, or something else is no glow.
      ['drop-shadow(rgba(32, 40, 58, 0.22) 0px 10px 16px) drop-shadow(rgba(0, 0, 0, 0) 0px 0px 0px) blur(2px)', []],
    ];
    for (const [filter, glows] of cases) expect(glowsOfFilter(filter), filter).toEqual(glows);
  });
});
