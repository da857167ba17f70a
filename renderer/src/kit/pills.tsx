/** A small number beside a row or tab: muted text, or a filled pill. */
export function CountBadge({ count, tone = 'muted' }: { count: number; tone?: 'muted' | 'pill' }) {
  return <span className={`kit-count kit-count-${tone}`}>{count}</span>;
}

/** A label on a pill tinted with its own colour. */
export function ColorPill({ label, color }: { label: string; color: string }) {
  return (
    <span className="kit-pill" style={{ color, background: `color-mix(in srgb, ${color} 14%, transparent)` }}>
      {label}
    </span>
  );
}
