// The animated illustration of each guide step. The loops change only a
// few times a second, all on the same instants, and rest after about
// `GUIDE_PLAY_MS`: each step's illustration plays its motion through once
// or twice when the step comes in (see `Loop`), then rests in its pose
// while the user reads. A user steps on every 15 s or so, and each frame of
// a playing illustration costs the auxiliary web process about 14 ms: with
// the loops playing 7.5 s of each step the guide cost 7 to 8 points of a
// core above the resting pet. With reduced motion, or while the window is hidden or in the
// background, every loop is off and each illustration rests in its pose;
// elements that come and go fade in once instead.

import clsx from 'clsx';
import type { ReactNode } from 'react';
import type { AppLanguage } from '../../shared/config';
import { translate } from '../../shared/runtime/i18n';
import { helpChip, providerRows, trayItems, type GuideStepId, type PlayKey } from './guide';
import { Loop, type LoopSpec } from '../../shared/runtime/Loop';

export interface IllustrationProps {
  step: GuideStepId;
  language: AppLanguage;
  playKey: PlayKey;
  reducedMotion: boolean;
}

const EASE = 'ease-in-out';

// How long a step's loops play before they rest.
export const GUIDE_PLAY_MS = 3000;

// A loop from the resting pose to `far` and back, eased both ways.
function swing(duration: number, rest: Keyframe, far: Keyframe): LoopSpec {
  return { duration, playMs: GUIDE_PLAY_MS, keyframes: [{ ...rest, easing: EASE }, { ...far, easing: EASE }, rest] };
}

export function Illustration(props: IllustrationProps) {
  switch (props.step) {
    case 'welcome':
      return <WelcomeIllustration {...props} />;
    case 'move':
      return <MoveIllustration {...props} />;
    case 'runtime':
      return <RuntimeIllustration {...props} />;
    case 'chat':
      return <ChatIllustration {...props} />;
    case 'play':
      return <PlayIllustration {...props} />;
    case 'tray':
      return <TrayIllustration {...props} />;
    case 'done':
      return <DoneIllustration {...props} />;
    default: {
      const unknownStep: never = props.step;
      throw new Error(`unknown guide step ${String(unknownStep)}`);
    }
  }
}

function Caption({ children }: { children: ReactNode }) {
  return <div className="text-[11px] font-bold text-(--color-ink-muted)">{children}</div>;
}

interface KeyCapProps {
  label: string;
}

export function KeyCap({ label }: KeyCapProps) {
  return (
    <span
      className={clsx(
        'grid h-11 place-items-center rounded-[10px] border border-(--color-line-strong) bg-(--color-control-bg) text-[15px] font-black text-(--color-title) shadow-(--shadow-panel)',
        [...label].length > 2 ? 'px-4' : 'w-11',
      )}
    >
      {label}
    </span>
  );
}

// A sparkle rises, grows and fades; the three start half a second apart.
// Its resting pose is unseen: sparkles exist only while the loops play.
const SPARKLE: LoopSpec = {
  duration: 2500,
  playMs: GUIDE_PLAY_MS,
  keyframes: [
    { opacity: 0, transform: 'translateY(0) scale(0.6)', easing: EASE },
    { opacity: 1, transform: 'translateY(-7px) scale(0.85)', easing: EASE },
    { opacity: 0, transform: 'translateY(-14px) scale(1.1)' },
  ],
};
const SPARKLES = [
  { glyph: '✨', left: '24%', top: '22%', spec: SPARKLE },
  { glyph: '🌸', left: '50%', top: '62%', spec: { ...SPARKLE, delay: 500 } },
  { glyph: '💫', left: '76%', top: '22%', spec: { ...SPARKLE, delay: 1000 } },
];

// The paw bobs up while rocking from side to side.
const PAW_BOB: LoopSpec = {
  duration: 2500,
  playMs: GUIDE_PLAY_MS,
  keyframes: [
    { transform: 'translateY(0) rotate(0deg)', easing: EASE },
    { transform: 'translateY(-6px) rotate(4deg)', easing: EASE },
    { transform: 'translateY(-10px) rotate(0deg)', easing: EASE },
    { transform: 'translateY(-6px) rotate(-4deg)', easing: EASE },
    { transform: 'translateY(0) rotate(0deg)' },
  ],
};

function WelcomeIllustration({ reducedMotion }: IllustrationProps) {
  const moving = !reducedMotion;
  return (
    <div className="relative grid h-full place-items-center">
      {moving &&
        SPARKLES.map((sparkle) => (
          <Loop
            key={sparkle.glyph}
            spec={sparkle.spec}
            moving
            decorative
            className="absolute -translate-x-1/2 -translate-y-1/2 text-[22px] opacity-0"
            style={{ left: sparkle.left, top: sparkle.top }}
          >
            {sparkle.glyph}
          </Loop>
        ))}
      <Loop spec={PAW_BOB} moving={moving} decorative className="text-[64px] leading-none">
        🐾
      </Loop>
    </div>
  );
}

// The dragged tile travels along a rail from 18 % to 62 % of the track's
// width and rests at 44 %; it moves by transform only (its rail's own width),
// growing at the right end and shrinking at the left as the wheel turns.
const TILE_REST = `${((44 - 18) / 44) * 100}%`;
// Distances: rest to right end 18, right to left end 44, back to rest 26.
const TILE_RIGHT = 18 / 88;
const TILE_LEFT = (18 + 44) / 88;
export const TILE_TRAVEL: LoopSpec = {
  duration: 3500,
  playMs: GUIDE_PLAY_MS,
  keyframes: [
    { transform: `translateX(${TILE_REST})`, easing: EASE },
    { transform: 'translateX(100%)', offset: TILE_RIGHT, easing: EASE },
    { transform: 'translateX(0%)', offset: TILE_LEFT, easing: EASE },
    { transform: `translateX(${TILE_REST})` },
  ],
};
const TILE_SCALE: LoopSpec = {
  duration: 3500,
  playMs: GUIDE_PLAY_MS,
  keyframes: [
    { transform: 'scale(1)', easing: EASE },
    { transform: 'scale(1.28)', offset: TILE_RIGHT, easing: EASE },
    { transform: 'scale(0.82)', offset: TILE_LEFT, easing: EASE },
    { transform: 'scale(1)' },
  ],
};
const WHEEL_GLOW = swing(1500, { opacity: 1 }, { opacity: 0.35 });
const WHEEL_ROLL: LoopSpec = {
  duration: 1250,
  playMs: GUIDE_PLAY_MS,
  keyframes: [
    { transform: 'translateY(0)', easing: EASE },
    { transform: 'translateY(-3px)', offset: 0.25, easing: EASE },
    { transform: 'translateY(3px)', offset: 0.75, easing: EASE },
    { transform: 'translateY(0)' },
  ],
};

function MoveIllustration({ language, reducedMotion }: IllustrationProps) {
  const moving = !reducedMotion;
  return (
    <div className="flex h-full flex-col px-4 pt-7 pb-3">
      <div className="relative flex-1">
        <Loop
          as="div"
          spec={TILE_TRAVEL}
          moving={moving}
          className="pointer-events-none absolute top-1/2 -translate-y-1/2"
          style={{ left: '18%', width: '44%', transform: `translateX(${TILE_REST})` }}
        >
          <Loop
            as="div"
            spec={TILE_SCALE}
            moving={moving}
            className="relative grid size-14 place-items-center rounded-[14px] border border-[rgb(132_234_255/0.6)] bg-[rgb(80_226_255/0.16)]"
          >
            <span className="text-[26px] leading-none" aria-hidden="true">
              🐾
            </span>
            <span className="absolute -right-2.5 -bottom-2.5 text-[18px] leading-none" aria-hidden="true">
              🖱️
            </span>
          </Loop>
        </Loop>
        {moving && (
          <Loop
            as="div"
            spec={WHEEL_GLOW}
            moving
            decorative
            className="absolute top-1/2 right-2 flex -translate-y-1/2 flex-col items-center gap-1 text-[10px] text-(--color-primary)"
          >
            <span>▲</span>
            <span className="grid h-9 w-6 place-items-center rounded-full border border-(--color-line-strong)">
              <Loop spec={WHEEL_ROLL} moving className="text-[14px] leading-none">
                •
              </Loop>
            </span>
            <span>▼</span>
          </Loop>
        )}
      </div>
      <div className="text-center">
        <Caption>{translate(language, 'guide.move.caption')}</Caption>
      </div>
    </div>
  );
}

// The first provider row glows and dims; the glow is a shadowed layer whose
// opacity changes, so the row itself is not redrawn.
const ROW_GLOW = swing(2000, { opacity: 0 }, { opacity: 1 });

function RuntimeIllustration({ language, reducedMotion }: IllustrationProps) {
  const rows = providerRows(language);
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1 px-3 pt-4">
      <div className="flex w-full max-w-[330px] flex-col gap-px">
        {rows.map((row, index) => (
          <div
            key={row.name}
            className={clsx(
              'relative flex items-center rounded-md border px-2 leading-[14px]',
              index === 0 ? 'border-[rgb(132_234_255/0.7)] bg-(--color-primary-soft)' : 'border-transparent',
            )}
          >
            {index === 0 && !reducedMotion && (
              <Loop
                spec={ROW_GLOW}
                moving
                decorative
                className="pointer-events-none absolute inset-0 rounded-md opacity-0 shadow-[0_0_14px_var(--color-primary-glow)]"
              />
            )}
            <span className="min-w-[82px] shrink-0 pr-1.5 text-[11.5px] font-black whitespace-nowrap text-(--color-title)">
              {row.name}
            </span>
            <span className="truncate text-[10.5px] font-bold text-(--color-ink-muted)">{row.detail}</span>
          </div>
        ))}
      </div>
      <div className="w-full max-w-[330px] rounded-md border border-[rgb(255_204_102/0.58)] bg-[rgb(255_204_102/0.13)] px-2 py-0.5 text-[11px] leading-[14px] font-black text-(--color-title)">
        {translate(language, 'guide.runtime.restart')}
      </div>
    </div>
  );
}

// The double tap: one cycle of 2.5 s is 20 frames. What the tap opens goes
// away (frames 1 and 2), the key goes down on frames 4 and 6, a ripple
// spreads from the first press, and what the tap opens comes back (frames 9
// and 10) and stays, which is also its resting pose.
const TAP_CYCLE = 2500;
const frame = (n: number) => (n * 125) / TAP_CYCLE;
export const KEY_TAPS: LoopSpec = {
  duration: TAP_CYCLE,
  playMs: GUIDE_PLAY_MS,
  keyframes: [
    { transform: 'translateY(0) scale(1)' },
    { transform: 'translateY(0) scale(1)', offset: frame(3) },
    { transform: 'translateY(5px) scale(0.92)', offset: frame(4) },
    { transform: 'translateY(0) scale(1)', offset: frame(5) },
    { transform: 'translateY(5px) scale(0.92)', offset: frame(6) },
    { transform: 'translateY(0) scale(1)', offset: frame(7) },
    { transform: 'translateY(0) scale(1)' },
  ],
};
const KEY_RIPPLE: LoopSpec = {
  duration: TAP_CYCLE,
  playMs: GUIDE_PLAY_MS,
  keyframes: [
    { opacity: 0, transform: 'scale(0.8)' },
    { opacity: 0, transform: 'scale(0.8)', offset: frame(4), easing: 'ease-out' },
    { opacity: 0.8, transform: 'scale(1.4)', offset: frame(6), easing: 'ease-out' },
    { opacity: 0, transform: 'scale(1.8)', offset: frame(10) },
    { opacity: 0, transform: 'scale(1.8)' },
  ],
};
const TAP_RESULT: LoopSpec = {
  duration: TAP_CYCLE,
  playMs: GUIDE_PLAY_MS,
  keyframes: [
    { opacity: 1, transform: 'scale(1)', easing: 'ease-in' },
    { opacity: 0, transform: 'scale(0.9)', offset: frame(2) },
    { opacity: 0, transform: 'scale(0.8)', offset: frame(8), easing: 'ease-out' },
    { opacity: 1, transform: 'scale(1)', offset: frame(10) },
    { opacity: 1, transform: 'scale(1)' },
  ],
};
const ARROW_NUDGE = swing(1250, { opacity: 1, transform: 'translateX(0)' }, { opacity: 0.6, transform: 'translateX(4px)' });

// The key cap that presses twice, with its ripple.
function DoubleTapKey({ label, reducedMotion }: { label: string; reducedMotion: boolean }) {
  return (
    <span className="relative grid place-items-center">
      {!reducedMotion && (
        <Loop
          spec={KEY_RIPPLE}
          moving
          decorative
          className="absolute inset-[-6px] rounded-[14px] border-2 border-(--color-primary) opacity-0"
        />
      )}
      <Loop spec={KEY_TAPS} moving={!reducedMotion} className="relative">
        <KeyCap label={label} />
      </Loop>
    </span>
  );
}

function Arrow({ reducedMotion }: { reducedMotion: boolean }) {
  return (
    <Loop spec={ARROW_NUDGE} moving={!reducedMotion} decorative className="text-[20px] font-black text-(--color-primary)">
      →
    </Loop>
  );
}

function ChatIllustration({ language, reducedMotion }: IllustrationProps) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 pt-3">
      <div className="flex items-center gap-4">
        <DoubleTapKey label="Ctrl" reducedMotion={reducedMotion} />
        <Arrow reducedMotion={reducedMotion} />
        <Loop
          as="div"
          spec={TAP_RESULT}
          moving={!reducedMotion}
          fadeWhenStill
          className="rounded-[14px] rounded-bl-[4px] border border-(--color-line-strong) bg-(--color-surface-strong) px-3 py-2 text-[12px] font-bold text-(--color-title) shadow-(--shadow-panel)"
        >
          {translate(language, 'guide.chat.bubble')}
        </Loop>
      </div>
      <Caption>{translate(language, 'guide.chat.caption')}</Caption>
    </div>
  );
}

function PlayIllustration({ language, playKey, reducedMotion }: IllustrationProps) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 pt-3">
      <div className="flex items-center gap-4">
        <DoubleTapKey label={playKey.cap} reducedMotion={reducedMotion} />
        <Arrow reducedMotion={reducedMotion} />
        <span className="text-[34px] leading-none" aria-hidden="true">
          🎮
        </span>
      </div>
      <div className="flex items-center gap-1.5">
        {['←', '→', 'Space', 'Shift'].map((label) => (
          <KeyCap key={label} label={label} />
        ))}
      </div>
      <Caption>{translate(language, 'guide.play.caption')}</Caption>
    </div>
  );
}

// The tray menu card stays, slides away and drops in again (26 frames).
const TRAY_CARD: LoopSpec = {
  duration: 3250,
  playMs: GUIDE_PLAY_MS,
  keyframes: [
    { opacity: 1, transform: 'translateY(0)', easing: 'ease-in' },
    { opacity: 1, transform: 'translateY(0)', offset: 8 / 26, easing: 'ease-in' },
    { opacity: 0, transform: 'translateY(8px)', offset: 11 / 26 },
    { opacity: 0, transform: 'translateY(-8px)', offset: 14 / 26, easing: 'ease-out' },
    { opacity: 1, transform: 'translateY(0)', offset: 19 / 26 },
    { opacity: 1, transform: 'translateY(0)' },
  ],
};

function TrayIllustration({ language, reducedMotion }: IllustrationProps) {
  return (
    <div className="flex h-full flex-col items-center gap-1.5 pt-3">
      <div className="flex items-center gap-1.5">
        <span className="text-[16px] leading-none" aria-hidden="true">
          🐾
        </span>
        <span className="text-[11px] font-bold text-(--color-ink-muted)">{translate(language, 'guide.tray.hint')}</span>
      </div>
      <Loop
        as="div"
        spec={TRAY_CARD}
        moving={!reducedMotion}
        fadeWhenStill
        className="w-[180px] rounded-[10px] border border-(--color-line-strong) bg-(--color-surface-strong) p-1 shadow-(--shadow-panel)"
      >
        {trayItems(language).map((item, index) => (
          <div
            key={item}
            className={clsx(
              'rounded-md px-2 py-[1px] text-[11.5px] font-bold',
              index === 0 ? 'bg-(--color-primary-soft) text-(--color-title)' : 'text-(--color-ink)',
            )}
          >
            {item}
          </div>
        ))}
      </Loop>
      <Caption>{translate(language, 'guide.tray.caption')}</Caption>
    </div>
  );
}

// The replay mark turns in 18 steps of 20 degrees.
export const REPLAY_TURN: LoopSpec = {
  duration: 2250,
  playMs: GUIDE_PLAY_MS,
  keyframes: [{ transform: 'rotate(0deg)' }, { transform: 'rotate(360deg)' }],
};

function DoneIllustration({ language, reducedMotion }: IllustrationProps) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2.5 pt-2">
      <div
        className="guide-done-mark grid size-16 place-items-center rounded-full border-2 border-(--color-primary) bg-(--color-primary-soft) text-[30px] font-black text-(--color-primary)"
        data-still={reducedMotion ? '' : undefined}
        aria-hidden="true"
      >
        ✓
      </div>
      <div className="flex items-center gap-2 text-[16px]">
        <span aria-hidden="true">🐾</span>
        <span className="font-black text-(--color-primary)" aria-hidden="true">
          →
        </span>
        <span className="rounded-full border border-(--color-line-strong) bg-(--color-surface-strong) px-2.5 py-0.5 text-[11px] font-black text-(--color-title)">
          {helpChip(language)}
        </span>
        <Loop spec={REPLAY_TURN} moving={!reducedMotion} decorative className="inline-block font-black text-(--color-primary)">
          ↺
        </Loop>
      </div>
      <div className="text-[11px] font-bold text-(--color-ink-muted)">{translate(language, 'guide.done.replay')}</div>
    </div>
  );
}
