// The animated illustration of each guide step. With reduced motion every
// endless animation is off and each illustration rests in its pose; elements
// that fade in still do so, once.

import clsx from 'clsx';
import { motion, type TargetAndTransition, type Transition } from 'motion/react';
import type { ReactNode } from 'react';
import type { AppLanguage } from '../../shared/config';
import { translate } from '../../shared/runtime/i18n';
import { helpChip, providerRows, trayItems, type GuideStepId, type PlayKey } from './guide';

export interface IllustrationProps {
  step: GuideStepId;
  language: AppLanguage;
  playKey: PlayKey;
  reducedMotion: boolean;
}

const LOOP = { repeat: Infinity } as const;
const EASE_IN_OUT = 'easeInOut' as const;

// Endless motion, or nothing at all when motion is reduced.
function loop(reduced: boolean, animate: TargetAndTransition, transition: Transition) {
  return reduced ? {} : { animate, transition: { ...LOOP, ...transition } };
}

// An element that pops or fades in and out endlessly; with reduced motion it
// fades in once and stays.
function cycle(reduced: boolean, animate: TargetAndTransition, transition: Transition) {
  return reduced
    ? { initial: { opacity: 0 }, animate: { opacity: 1 }, transition: { duration: 0.3 } }
    : { initial: false as const, animate, transition: { ...LOOP, ...transition } };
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

const SPARKLES = [
  { glyph: '✨', left: '24%', top: '22%', delay: 0 },
  { glyph: '🌸', left: '50%', top: '62%', delay: 0.5 },
  { glyph: '💫', left: '76%', top: '22%', delay: 1 },
];

function WelcomeIllustration({ reducedMotion }: IllustrationProps) {
  return (
    <div className="relative grid h-full place-items-center">
      {!reducedMotion &&
        SPARKLES.map((sparkle) => (
          <motion.span
            key={sparkle.glyph}
            className="absolute -translate-x-1/2 -translate-y-1/2 text-[22px]"
            style={{ left: sparkle.left, top: sparkle.top }}
            initial={{ opacity: 0, scale: 0.6, y: 0 }}
            animate={{ opacity: [0, 1, 0], scale: [0.6, 1.1], y: [0, -14] }}
            transition={{ duration: 2.4, delay: sparkle.delay, ease: EASE_IN_OUT, ...LOOP }}
            aria-hidden="true"
          >
            {sparkle.glyph}
          </motion.span>
        ))}
      <motion.span
        className="text-[64px] leading-none"
        {...loop(reducedMotion, { y: [0, -10, 0], rotate: [-4, 4, -4] }, { duration: 2.6, ease: EASE_IN_OUT })}
        aria-hidden="true"
      >
        🐾
      </motion.span>
    </div>
  );
}

function MoveIllustration({ language, reducedMotion }: IllustrationProps) {
  return (
    <div className="flex h-full flex-col px-4 pt-7 pb-3">
      <div className="relative flex-1">
        <motion.div
          className="absolute top-1/2 -translate-y-1/2"
          style={{ left: '44%' }}
          {...(reducedMotion
            ? {}
            : {
                animate: { left: ['18%', '62%', '18%'], scale: [1, 1.28, 0.82, 1] },
                transition: {
                  left: { duration: 3.4, ease: EASE_IN_OUT, ...LOOP },
                  scale: { duration: 3.4, times: [0, 0.4, 0.75, 1], ease: EASE_IN_OUT, ...LOOP },
                },
              })}
        >
          <div className="relative grid size-14 place-items-center rounded-[14px] border border-[rgb(132_234_255/0.6)] bg-[rgb(80_226_255/0.16)]">
            <span className="text-[26px] leading-none" aria-hidden="true">
              🐾
            </span>
            <span className="absolute -right-2.5 -bottom-2.5 text-[18px] leading-none" aria-hidden="true">
              🖱️
            </span>
          </div>
        </motion.div>
        {!reducedMotion && (
          <motion.div
            className="absolute top-1/2 right-2 flex -translate-y-1/2 flex-col items-center gap-1 text-[10px] text-(--color-primary)"
            animate={{ opacity: [0.35, 1, 0.35] }}
            transition={{ duration: 1.6, ease: EASE_IN_OUT, ...LOOP }}
            aria-hidden="true"
          >
            <span>▲</span>
            <span className="grid h-9 w-6 place-items-center rounded-full border border-(--color-line-strong)">
              <motion.span
                className="text-[14px] leading-none"
                animate={{ y: [-3, 3, -3] }}
                transition={{ duration: 1.2, ease: EASE_IN_OUT, ...LOOP }}
              >
                •
              </motion.span>
            </span>
            <span>▼</span>
          </motion.div>
        )}
      </div>
      <div className="text-center">
        <Caption>{translate(language, 'guide.move.caption')}</Caption>
      </div>
    </div>
  );
}

function RuntimeIllustration({ language, reducedMotion }: IllustrationProps) {
  const rows = providerRows(language);
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1 px-3 pt-4">
      <div className="flex w-full max-w-[330px] flex-col gap-px">
        {rows.map((row, index) => (
          <motion.div
            key={row.name}
            className={clsx(
              'flex items-center rounded-md border px-2 leading-[14px]',
              index === 0 ? 'border-[rgb(132_234_255/0.7)] bg-(--color-primary-soft)' : 'border-transparent',
            )}
            {...(index === 0
              ? loop(
                  reducedMotion,
                  {
                    boxShadow: [
                      '0 0 0px var(--color-primary-glow)',
                      '0 0 14px var(--color-primary-glow)',
                      '0 0 0px var(--color-primary-glow)',
                    ],
                  },
                  { duration: 2.1, ease: EASE_IN_OUT },
                )
              : {})}
          >
            <span className="min-w-[82px] shrink-0 pr-1.5 text-[11.5px] font-black whitespace-nowrap text-(--color-title)">
              {row.name}
            </span>
            <span className="truncate text-[10.5px] font-bold text-(--color-ink-muted)">{row.detail}</span>
          </motion.div>
        ))}
      </div>
      <div className="w-full max-w-[330px] rounded-md border border-[rgb(255_204_102/0.58)] bg-[rgb(255_204_102/0.13)] px-2 py-0.5 text-[11px] leading-[14px] font-black text-(--color-title)">
        {translate(language, 'guide.runtime.restart')}
      </div>
    </div>
  );
}

// The key cap that presses twice, with its ripple.
function DoubleTapKey({ label, reducedMotion }: { label: string; reducedMotion: boolean }) {
  return (
    <span className="relative grid place-items-center">
      {!reducedMotion && (
        <motion.span
          className="absolute inset-[-6px] rounded-[14px] border-2 border-(--color-primary)"
          initial={{ opacity: 0, scale: 0.8 }}
          animate={{ opacity: [0, 0.8, 0], scale: [0.8, 1.55, 1.8] }}
          transition={{ duration: 0.9, repeatDelay: 0.9, ease: 'easeOut', ...LOOP }}
          aria-hidden="true"
        />
      )}
      <motion.span
        className="relative"
        {...loop(
          reducedMotion,
          { y: [0, 5, 0, 5, 0, 0], scale: [1, 0.92, 1, 0.92, 1, 1] },
          { duration: 1.8, times: [0, 0.18, 0.36, 0.54, 0.72, 1], repeatDelay: 0.6, ease: EASE_IN_OUT },
        )}
      >
        <KeyCap label={label} />
      </motion.span>
    </span>
  );
}

function Arrow({ reducedMotion }: { reducedMotion: boolean }) {
  return (
    <motion.span
      className="text-[20px] font-black text-(--color-primary)"
      {...loop(reducedMotion, { x: [0, 4, 0], opacity: [0.5, 1, 0.5] }, { duration: 1.4, ease: EASE_IN_OUT })}
      aria-hidden="true"
    >
      →
    </motion.span>
  );
}

function ChatIllustration({ language, reducedMotion }: IllustrationProps) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 pt-3">
      <div className="flex items-center gap-4">
        <DoubleTapKey label="Ctrl" reducedMotion={reducedMotion} />
        <Arrow reducedMotion={reducedMotion} />
        <motion.div
          className="rounded-[14px] rounded-bl-[4px] border border-(--color-line-strong) bg-(--color-surface-strong) px-3 py-2 text-[12px] font-bold text-(--color-title) shadow-(--shadow-panel)"
          {...cycle(
            reducedMotion,
            { opacity: [0, 1, 1, 0], scale: [0.8, 1, 1, 0.9] },
            { duration: 2.4, times: [0, 0.25, 0.8, 1] },
          )}
        >
          {translate(language, 'guide.chat.bubble')}
        </motion.div>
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

function TrayIllustration({ language, reducedMotion }: IllustrationProps) {
  return (
    <div className="flex h-full flex-col items-center gap-1.5 pt-3">
      <div className="flex items-center gap-1.5">
        <span className="text-[16px] leading-none" aria-hidden="true">
          🐾
        </span>
        <span className="text-[11px] font-bold text-(--color-ink-muted)">{translate(language, 'guide.tray.hint')}</span>
      </div>
      <motion.div
        className="w-[180px] rounded-[10px] border border-(--color-line-strong) bg-(--color-surface-strong) p-1 shadow-(--shadow-panel)"
        {...cycle(
          reducedMotion,
          { opacity: [0, 1, 1, 0], y: [-8, 0, 0, 8] },
          { duration: 3.2, times: [0, 0.2, 0.85, 1] },
        )}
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
      </motion.div>
      <Caption>{translate(language, 'guide.tray.caption')}</Caption>
    </div>
  );
}

function DoneIllustration({ language, reducedMotion }: IllustrationProps) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2.5 pt-2">
      <motion.div
        className="grid size-16 place-items-center rounded-full border-2 border-(--color-primary) bg-(--color-primary-soft) text-[30px] font-black text-(--color-primary)"
        initial={reducedMotion ? false : { scale: 0.6 }}
        animate={{ scale: [0.6, 1.12, 1] }}
        transition={{ duration: 0.5, ease: [0.22, 0.61, 0.36, 1] }}
        aria-hidden="true"
      >
        ✓
      </motion.div>
      <div className="flex items-center gap-2 text-[16px]">
        <span aria-hidden="true">🐾</span>
        <span className="font-black text-(--color-primary)" aria-hidden="true">
          →
        </span>
        <span className="rounded-full border border-(--color-line-strong) bg-(--color-surface-strong) px-2.5 py-0.5 text-[11px] font-black text-(--color-title)">
          {helpChip(language)}
        </span>
        <motion.span
          className="inline-block font-black text-(--color-primary)"
          {...loop(reducedMotion, { rotate: [0, 360] }, { duration: 2.2, ease: 'linear' })}
          aria-hidden="true"
        >
          ↺
        </motion.span>
      </div>
      <div className="text-[11px] font-bold text-(--color-ink-muted)">{translate(language, 'guide.done.replay')}</div>
    </div>
  );
}
