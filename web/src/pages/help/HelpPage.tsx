// The quick-start guide: seven steps with an illustration each. Finishing or
// skipping records that the guide was seen and hides the window; every show
// of the window starts it over ("pal-guide-reset").

import clsx from 'clsx';
import { useCallback, useRef, useState, type AnimationEvent } from 'react';
import {
  AI_CHAT_SETTINGS_PANEL,
  coreApi,
  debugLog,
  SETTINGS_PANEL_STORAGE_KEY,
  translate,
  translateFormat,
  useBridgeEvent,
  useConfigLanguage,
  useDecorativeMotion,
  useLeaving,
  useSuppressContextMenu,
  useWindowKeyDown,
  WindowChrome,
  type AppLanguage,
} from '../../shared/runtime';
import { currentPlayKey, GUIDE_STEPS, LAST_STEP, LEGACY_ONBOARDING_KEY, nextStep, previousStep, type PlayKey } from './guide';
import { Illustration } from './Illustrations';

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function removeStored(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // Storage that refuses is no reason to stop.
  }
}

function storeValue(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // As above.
  }
}

export function HelpPage() {
  useSuppressContextMenu();
  const language = useConfigLanguage('Guide language fetch skipped:', 'Guide language listener skipped:');
  const [step, setStep] = useState(0);
  const [busy, setBusy] = useState(false);
  // Whether an illustration is sliding out or in: only then does the box
  // clip to its rounded outline. The loops stay inside the box, and a
  // clip around them made every one of their frames cost the compositor
  // 2 to 4 points of a core more. The box holds its own layout and size
  // (`contain`): painted without a compositor, a loop's transform step
  // lays its element out again, and without that boundary the layout and
  // its repaint spread to the whole window at every step.
  const [sliding, setSliding] = useState(false);
  const busyRef = useRef(false);
  // The illustrations rest in their pose while the guide is hidden, in the
  // background or asked for reduced motion.
  const reducedMotion = !useDecorativeMotion();
  const [playKey] = useState<PlayKey>(currentPlayKey);

  useBridgeEvent('pal-guide-reset', () => setStep(0), 'Guide reset listener skipped:');

  const finish = useCallback(async () => {
    try {
      await coreApi.setOnboardingHelpDone(true);
      removeStored(LEGACY_ONBOARDING_KEY);
    } catch (error) {
      debugLog('Onboarding flag write skipped:', error);
    }
    try {
      await coreApi.hideHelpWindow();
    } catch (error) {
      debugLog('Guide hide skipped:', error);
    }
    setStep(0);
  }, []);

  const handleFinish = useCallback(() => void finish(), [finish]);
  const handleNext = () => (step >= LAST_STEP ? handleFinish() : setStep(nextStep));
  const handleBack = () => setStep(previousStep);

  const handleOpenAiChat = useCallback(async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    storeValue(SETTINGS_PANEL_STORAGE_KEY, AI_CHAT_SETTINGS_PANEL);
    try {
      await coreApi.openAiChatSettings();
    } catch (error) {
      removeStored(SETTINGS_PANEL_STORAGE_KEY);
      debugLog('AI Chat settings open skipped:', error);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, []);

  useWindowKeyDown((event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      handleFinish();
    } else if (event.key === 'ArrowRight') {
      event.preventDefault();
      setStep(nextStep);
    } else if (event.key === 'ArrowLeft') {
      event.preventDefault();
      setStep(previousStep);
    }
  });

  const current = GUIDE_STEPS[step];
  // A step's illustration and text leave before the next step's come in.
  const illustration = useLeaving(step);
  const text = useLeaving(step);
  const shownIllustration = GUIDE_STEPS[illustration.shown];
  const shownText = GUIDE_STEPS[text.shown];
  const description =
    shownText.id === 'play'
      ? translateFormat(language, shownText.descriptionKey, { key: playKey.text })
      : translate(language, shownText.descriptionKey);
  const handleSlideStart = (event: AnimationEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) setSliding(true);
  };
  const handleSlideEnd = (event: AnimationEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) setSliding(false);
    illustration.onAnimationEnd(event);
  };

  return (
    <WindowChrome
      kicker="Mirevan"
      title={translate(language, 'guide.title')}
      onClose={handleFinish}
      contentDraggable
      contentClassName="flex flex-col px-5 pt-2 pb-4"
    >
      <div
        className={clsx(
          'relative h-[176px] shrink-0 rounded-(--radius-field) border border-(--color-line) bg-(--color-panel) [contain:layout_size]',
          sliding && 'overflow-hidden',
        )}
        data-guide-step={current.id}
        data-guide-sliding={sliding ? '' : undefined}
        data-guide-motion={reducedMotion ? 'still' : 'moving'}
      >
        <div
          key={shownIllustration.id}
          className="guide-illustration absolute inset-0"
          data-leaving={illustration.leaving ? '' : undefined}
          onAnimationStart={handleSlideStart}
          onAnimationEnd={handleSlideEnd}
        >
          {/* A new instance when motion stops, so no endless animation runs on. */}
          <Illustration
            key={reducedMotion ? 'still' : 'moving'}
            step={shownIllustration.id} language={language} playKey={playKey}
            reducedMotion={reducedMotion}
          />
        </div>
        <div className="absolute top-2 right-3 text-[11px] font-black text-(--color-ink-muted)" data-guide-counter="">
          {step + 1} / {GUIDE_STEPS.length}
        </div>
      </div>

      {/* The text takes the room left and scrolls when a long text needs
          more, with the settings row's note, so that the dots and the
          buttons always stay in view. */}
      <div className="mt-4 flex min-h-0 flex-1 flex-col">
        <div
          key={shownText.id}
          className="guide-text flex min-h-0 flex-1 flex-col"
          data-leaving={text.leaving ? '' : undefined}
          onAnimationEnd={text.onAnimationEnd}
        >
          <div className="menu-scroll min-h-0 flex-1 overflow-y-auto">
            <h2 className="m-0 text-[19px] font-black text-(--color-title)">{translate(language, shownText.titleKey)}</h2>
            <p
              className="mt-1 mb-0 text-[13px] leading-relaxed font-semibold text-(--color-ink-muted)"
              data-guide-description=""
            >
              {description}
            </p>
            {shownText.id === 'runtime' && <SettingsRow language={language} busy={busy} onOpen={handleOpenAiChat} />}
          </div>
        </div>
      </div>

      <div className="mt-2 flex shrink-0 justify-center gap-1.5">
        {GUIDE_STEPS.map((item, index) => (
          <button
            key={item.id}
            type="button"
            aria-label={String(index + 1)}
            aria-current={index === step ? 'step' : undefined}
            className={clsx(
              'h-1.5 cursor-pointer rounded-full transition-[width,background-color] duration-200 ease-[steps(6)]',
              index === step ? 'w-5 bg-(--color-primary)' : 'w-1.5 bg-(--color-line-strong) hover:bg-(--color-primary-soft)',
            )}
            onClick={() => setStep(index)}
          />
        ))}
      </div>

      <div className="mt-3 flex shrink-0 items-center justify-between">
        <button
          type="button"
          className="cursor-pointer text-[12.5px] font-bold text-(--color-ink-muted) hover:text-(--color-title) active:scale-95"
          onClick={handleFinish}
        >
          {translate(language, 'guide.skip')}
        </button>
        <div className="flex items-center gap-2">
          {step > 0 && (
            <button
              type="button"
              className="h-9 cursor-pointer rounded-(--radius-button) border border-(--color-line) bg-(--color-surface) px-4 text-[13px] font-bold text-(--color-ink) hover:bg-(--color-surface-strong) active:scale-95"
              onClick={handleBack}
            >
              {translate(language, 'guide.back')}
            </button>
          )}
          <button
            type="button"
            data-guide-primary=""
            className="h-9 cursor-pointer rounded-(--radius-button) border border-[rgb(132_234_255/0.7)] bg-(--color-primary-soft) px-4 text-[13px] font-black text-(--color-primary) active:scale-95"
            onClick={handleNext}
          >
            {translate(language, step >= LAST_STEP ? 'guide.start' : 'guide.next')}
          </button>
        </div>
      </div>
    </WindowChrome>
  );
}

interface SettingsRowProps {
  language: AppLanguage;
  busy: boolean;
  onOpen: () => void;
}

function SettingsRow({ language, busy, onOpen }: SettingsRowProps) {
  return (
    <div className="mt-2 flex shrink-0 items-center gap-3 rounded-(--radius-button) border border-(--color-line) bg-(--color-surface) px-3 py-2">
      <span className="flex-1 text-[11.5px] leading-snug text-(--color-ink-muted)">
        {translate(language, 'guide.runtime.method')}
      </span>
      <button
        type="button"
        data-guide-open-settings=""
        disabled={busy}
        className={clsx(
          'h-8 shrink-0 rounded-(--radius-button) bg-(--color-primary-soft) px-3 text-[12px] font-black text-(--color-primary) active:scale-95',
          busy ? 'cursor-progress opacity-60' : 'cursor-pointer',
        )}
        onClick={onOpen}
      >
        {translate(language, 'guide.runtime.openSettings')}
      </button>
    </div>
  );
}
