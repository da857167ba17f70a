import { useEffect, useState, type ComponentType, type ReactNode } from 'react';

export type Tone = 'neutral' | 'accent' | 'success' | 'warning' | 'error' | 'info';

export const TONE_COLOR: Record<Tone, string> = {
  neutral: 'var(--text-secondary)',
  accent: 'var(--accent)',
  success: 'var(--color-success)',
  warning: 'var(--color-warning)',
  error: 'var(--color-error)',
  info: 'var(--color-info)',
};

/** The text and tone of a deadline `days` away. */
export function deadlineLabel(days: number): { text: string; tone: Tone } {
  const text = days < 0 ? `Overdue · ${-days}d` : days === 0 ? 'Due today' : `D-${days}`;
  return { text, tone: days <= 7 ? 'error' : 'neutral' };
}

export function DeadlineBadge({ days }: { days: number }) {
  const { text, tone } = deadlineLabel(days);
  const color = TONE_COLOR[tone];
  return (
    <span className="kit-pill" style={{ color, background: `color-mix(in srgb, ${color} 14%, transparent)` }}>
      {text}
    </span>
  );
}

export function StatusDot({ tone = 'neutral', color, title, label }: { tone?: Tone; color?: string; title?: string; label?: string }) {
  return <span className="kit-dot" title={title} aria-label={label} role={label ? 'img' : undefined} style={{ background: color ?? TONE_COLOR[tone] }} />;
}

/** One, two, three dots, cycling every 450 ms. */
export function AnimatedDots() {
  const [count, setCount] = useState(1);
  useEffect(() => {
    const timer = setInterval(() => setCount((n) => (n % 3) + 1), 450);
    return () => clearInterval(timer);
  }, []);
  return <span className="kit-dots">{'.'.repeat(count)}</span>;
}

interface EmptyStateProps {
  icon?: ComponentType<{ size?: number }>;
  title?: ReactNode;
  body?: ReactNode;
  action?: ReactNode;
  variant?: 'inline' | 'fill';
  tone?: Tone;
}

export function EmptyState({ icon: Icon, title, body, action, variant = 'inline', tone }: EmptyStateProps) {
  return (
    <div className={`kit-empty kit-empty-${variant}`}>
      {Icon && <Icon size={20} />}
      {title !== undefined && (
        <div className="kit-empty-title" style={tone ? { color: TONE_COLOR[tone] } : undefined}>
          {title}
        </div>
      )}
      {body !== undefined && <div className="kit-empty-body">{body}</div>}
      {action}
    </div>
  );
}
