// The input rows the settings panels share: a labelled slider with its value
// text, a labelled single-choice group and an on/off switch.

import * as Slider from '@radix-ui/react-slider';
import * as ToggleGroup from '@radix-ui/react-toggle-group';
import clsx from 'clsx';
import { useEffect, useState, type ReactNode } from 'react';

export interface SliderRowProps {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  valueText: string;
  dense?: boolean;
  onChange: (value: number) => void;
  // Names the row for tests and styles.
  name?: string;
}

export function SliderRow({ label, min, max, step, value, valueText, dense = false, onChange, name }: SliderRowProps) {
  const [pressed, setPressed] = useState(false);
  useEffect(() => {
    if (!pressed) return;
    const release = () => setPressed(false);
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);
    return () => {
      window.removeEventListener('pointerup', release);
      window.removeEventListener('pointercancel', release);
    };
  }, [pressed]);

  return (
    <div
      data-slider-row={name}
      className={clsx('grid grid-cols-[minmax(0,7.5rem)_1fr_3.5rem] items-center gap-3', dense ? 'min-h-8' : 'min-h-11')}
    >
      <span className="truncate text-[12px] font-bold text-(--color-ink-muted)">{label}</span>
      <Slider.Root
        className="relative flex h-5 w-full touch-none items-center select-none"
        min={min}
        max={max}
        step={step}
        value={[value]}
        aria-label={label}
        onPointerDown={() => setPressed(true)}
        onValueChange={([next]) => {
          if (typeof next === 'number' && Number.isFinite(next)) onChange(next);
        }}
      >
        <Slider.Track className="relative h-1.5 grow overflow-hidden rounded-full bg-(--color-track)">
          <Slider.Range className="absolute h-full rounded-full bg-(--color-primary)" />
        </Slider.Track>
        <Slider.Thumb
          aria-label={label}
          className="block size-4 rounded-full border border-(--color-line-strong) bg-(--color-thumb) shadow-md transition-transform duration-100"
          style={{ transform: pressed ? 'scale(1.18)' : undefined }}
        />
      </Slider.Root>
      <span data-slider-value="" className="text-right text-[12px] font-extrabold tabular-nums">
        {valueText}
      </span>
    </div>
  );
}

export interface SegmentOption {
  value: string;
  label: string;
}

export interface SegmentedRowProps {
  label: string;
  options: readonly SegmentOption[];
  value: string;
  columns?: number;
  dense?: boolean;
  onChange: (value: string) => void;
  name?: string;
}

export function SegmentedRow({ label, options, value, columns, dense = false, onChange, name }: SegmentedRowProps) {
  return (
    <div data-segmented-row={name} className={clsx('grid gap-1.5', dense ? 'py-0.5' : 'py-1')}>
      <span className="text-[12px] font-bold text-(--color-ink-muted)">{label}</span>
      <ToggleGroup.Root
        type="single"
        value={value}
        aria-label={label}
        className="grid gap-1 rounded-(--radius-button) border border-(--color-control-border) bg-(--color-control-bg) p-1"
        style={{ gridTemplateColumns: `repeat(${columns ?? options.length}, minmax(0, 1fr))` }}
        onValueChange={(next) => {
          // Radix reports '' when the chosen option is pressed again.
          if (next && next !== value) onChange(next);
        }}
      >
        {options.map((option) => (
          <ToggleGroup.Item
            key={option.value}
            value={option.value}
            data-option={option.value}
            className={clsx(
              'cursor-pointer truncate rounded-[8px] px-2 text-[12px] font-extrabold transition-colors',
              dense ? 'h-7' : 'h-8',
              option.value === value
                ? 'bg-(--color-control-active) text-(--color-control-active-text)'
                : 'text-(--color-control-muted-text) hover:bg-(--color-surface)',
            )}
          >
            {option.label}
          </ToggleGroup.Item>
        ))}
      </ToggleGroup.Root>
    </div>
  );
}

export interface SwitchProps {
  checked: boolean;
  label: string;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}

export function Switch({ checked, label, disabled = false, onChange }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={clsx(
        'relative h-6 w-11 shrink-0 cursor-pointer rounded-full border border-(--color-control-border) transition-colors disabled:cursor-default disabled:opacity-60',
        checked ? 'bg-(--color-primary)' : 'bg-(--color-track)',
      )}
      onClick={() => onChange(!checked)}
    >
      <span
        className="absolute top-0.5 left-0.5 size-[18px] rounded-full bg-(--color-thumb) shadow transition-transform"
        style={{ transform: checked ? 'translateX(20px)' : 'none' }}
      />
    </button>
  );
}

export function PanelHeading({ title, aside }: { title: string; aside?: ReactNode }) {
  return (
    <div className="mb-2 flex items-baseline justify-between gap-3">
      <h2 className="m-0 truncate text-[15px] font-black text-(--color-title)">{title}</h2>
      {aside !== undefined && (
        <span className="truncate text-[11px] font-bold text-(--color-ink-muted)">{aside}</span>
      )}
    </div>
  );
}
