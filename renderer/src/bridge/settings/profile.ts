// The user's profile: a name and an accent colour, kept under one key and applied to the page.
import { useSyncExternalStore } from 'react';
import { createEmitter } from '../emitter';
import { readStoredJson, writeStored } from '../storage';

export const PROFILE_STORAGE_KEY = 'oskel.profile';
export const DEFAULT_ACCENT = '#1a60cc';
const LEGACY_ACCENT = '#0a84ff';

export interface Profile {
  name: string;
  accent: string;
}

/** A stored profile as read: fields of the wrong type take their defaults; the old blue is the default. */
export function readProfile(stored: unknown): Profile {
  const value = typeof stored === 'object' && stored !== null ? (stored as Record<string, unknown>) : {};
  const accent = typeof value.accent === 'string' && value.accent !== LEGACY_ACCENT ? value.accent : DEFAULT_ACCENT;
  return { name: typeof value.name === 'string' ? value.name : '', accent };
}

/** The default accent leaves the theme's own; any other overrides both themes. */
export function applyAccent(accent: string, root: { style: { setProperty(k: string, v: string): void; removeProperty(k: string): unknown } } | null = typeof document === 'undefined' ? null : document.documentElement): void {
  if (!root) return;
  if (accent === DEFAULT_ACCENT) root.style.removeProperty('--accent');
  else root.style.setProperty('--accent', accent);
}

let profile: Profile = readProfile(readStoredJson(PROFILE_STORAGE_KEY));
const changed = createEmitter<void>();

export const getProfile = () => profile;
export const subscribeProfile = changed.subscribe;

export function updateProfile(patch: Partial<Profile>): void {
  profile = { ...profile, ...patch };
  writeStored(PROFILE_STORAGE_KEY, JSON.stringify(profile));
  if (patch.accent !== undefined) applyAccent(profile.accent);
  changed.emit();
}

/** Applies the stored accent once the page loads. */
export const installProfile = () => applyAccent(profile.accent);

export function useProfile() {
  const current = useSyncExternalStore(subscribeProfile, getProfile, getProfile);
  return { profile: current, update: updateProfile };
}
