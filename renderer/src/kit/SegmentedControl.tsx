import type { ComponentType } from 'react';
import { Tooltip } from './Tooltip';

export interface SegmentOption<V extends string> {
  v: V;
  label: string;
  Icon?: ComponentType<{ size?: number }>;
  iconOnly?: boolean;
  title?: string;
}

interface SegmentedControlProps<V extends string> {
  value: V;
  onChange: (value: V) => void;
  options: readonly SegmentOption<V>[];
  size?: 'sm' | 'lg';
}

export function SegmentedControl<V extends string>({ value, onChange, options, size = 'sm' }: SegmentedControlProps<V>) {
  return (
    <div className={`kit-segmented kit-segmented-${size}`} role="group">
      {options.map((option) => {
        const { Icon } = option;
        const button = (
          <button
            key={option.v}
            type="button"
            aria-pressed={option.v === value}
            aria-label={option.iconOnly ? option.title ?? option.label : undefined}
            className={`kit-segment${option.v === value ? ' kit-segment-on' : ''}`}
            onClick={() => onChange(option.v)}
          >
            {Icon && <Icon size={14} />}
            {!option.iconOnly && option.label}
          </button>
        );
        return option.title ? (
          <Tooltip key={option.v} label={option.title} side="bottom">
            {button}
          </Tooltip>
        ) : (
          button
        );
      })}
    </div>
  );
}
