import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { TextStyles } from './text';

const css = readFileSync(new URL('./text.css', import.meta.url), 'utf8');
const rule = (cls: string) => css.match(new RegExp(`\\.${cls} \\{([^}]*)\\}`))?.[1] ?? '';

describe('TextStyles', () => {
  // A role pointing at a class the style sheet lacks would silently render unstyled.
  it.each(Object.entries(TextStyles))('%s has a style rule', (_role, cls) => {
    expect(rule(cls)).not.toBe('');
  });

  it.each([
    ['panelTitle', ['--text-body', '500', '--text-primary']],
    ['meta', ['--text-callout', '--text-tertiary']],
    ['sidePanelAction', ['--text-callout', '500', '--text-tertiary']],
    ['countMeta', ['--text-caption', 'tabular-nums']],
    ['monoMeta', ['--font-mono', '--text-callout', 'tabular-nums']],
    ['readingBody', ['line-height: 1.6', '--text-secondary']],
    ['chatCodeBlock', ['--font-mono', 'line-height: 1.55']],
  ] as const)('%s uses its size, weight and colour', (role, parts) => {
    for (const part of parts) expect(rule(TextStyles[role])).toContain(part);
  });

  it('roles with an inherited colour set none', () => {
    for (const role of ['inlineAction', 'bodySize', 'captionSize', 'tinyBadge'] as const) expect(rule(TextStyles[role])).not.toMatch(/(^|;)\s*color:/);
  });
});
