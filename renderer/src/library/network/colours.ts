// The network's colours, taken from the theme's variables with fixed fallbacks.
import type { NetworkVenueType } from './graph';

export interface NetworkColours {
  accent: number;
  saved: number;
  link: number;
  label: number;
  venue: Record<NetworkVenueType, number>;
}

const DEFAULTS = {
  accent: ['--accent', '#1a60cc'],
  link: ['--border', '#8e8e93'],
  label: ['--text-tertiary', '#8e8e93'],
  journal: ['--color-cat-teal', '#30b0c7'],
  conference: ['--color-cat-pink', '#e0699f'],
  preprint: ['--color-status-published', '#9b7fc4'],
} as const;

/** 0xRRGGBB of "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" or "rgb()/rgba()"; null for anything else (alpha is dropped). */
export function parseColour(text: string | null | undefined): number | null {
  const value = (text ?? '').trim().toLowerCase();
  let m = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(value);
  if (m) {
    const hex = m[1].length <= 4 ? [...m[1].slice(0, 3)].map((c) => c + c).join('') : m[1].slice(0, 6);
    return parseInt(hex, 16);
  }
  m = /^rgba?\(\s*(\d{1,3})[\s,]+(\d{1,3})[\s,]+(\d{1,3})\s*(?:[,/]\s*[\d.]+%?\s*)?\)$/.exec(value);
  if (m) {
    const [r, g, b] = [m[1], m[2], m[3]].map(Number);
    if (r > 255 || g > 255 || b > 255) return null;
    return (r << 16) | (g << 8) | b;
  }
  return null;
}

/** Each RGB channel moved `share` of the way toward white. */
export function mixTowardWhite(colour: number, share: number): number {
  const mix = (c: number) => Math.round(c + (255 - c) * share);
  return (mix((colour >> 16) & 255) << 16) | (mix((colour >> 8) & 255) << 8) | mix(colour & 255);
}

/** The colours for the current theme; `read` gives a custom property's value ("" when unset). */
export function networkColours(read: (name: string) => string): NetworkColours {
  const pick = ([name, fallback]: readonly [string, string]) => parseColour(read(name)) ?? (parseColour(fallback) as number);
  const accent = pick(DEFAULTS.accent);
  const label = pick(DEFAULTS.label);
  return {
    accent,
    saved: mixTowardWhite(accent, 0.45),
    link: pick(DEFAULTS.link),
    label,
    venue: { journal: pick(DEFAULTS.journal), conference: pick(DEFAULTS.conference), preprint: pick(DEFAULTS.preprint), unknown: label },
  };
}

/** The colours read from the document element's computed style. */
export function documentColours(): NetworkColours {
  const style = getComputedStyle(document.documentElement);
  return networkColours((name) => style.getPropertyValue(name));
}

export const cssHex = (colour: number) => `#${colour.toString(16).padStart(6, '0')}`;
