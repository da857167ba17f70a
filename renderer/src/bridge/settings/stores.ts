import { createSettingStore } from '../storage';
import { useSettingFlag, useSettingValue } from './useStore';

export const CITATION_STYLES = ['APA', 'MLA', 'Chicago', 'IEEE', 'Vancouver', 'Nature'] as const;

/** Language choices in display order. */
export const LANGUAGES = [
  { code: 'en', label: 'English' },
  { code: 'ko', label: '한국어' },
  { code: 'ja', label: '日本語' },
  { code: 'zh', label: '简体中文' },
  { code: 'de', label: 'Deutsch' },
  { code: 'es', label: 'Español' },
  { code: 'fr', label: 'Français' },
] as const;

export const CHAT_TEXT_SIZES = ['small', 'default', 'large'] as const;

/**
 * Once per profile, before the chat text size is read: an old "large" becomes "default".
 * Any storage failure ends the migration silently.
 */
export function migrateChatTextSize(): void {
  try {
    if (localStorage.getItem('oskel.chatTextSize.v2') === '1') return;
    if (localStorage.getItem('oskel.chatTextSize') === 'large') localStorage.setItem('oskel.chatTextSize', 'default');
    localStorage.setItem('oskel.chatTextSize.v2', '1');
  } catch {
    // Leave everything as it is.
  }
}

migrateChatTextSize();

export const citationStyleStore = createSettingStore('oskel.citation', 'APA');
export const remindersStore = createSettingStore('oskel.reminders', 'true');
export const emailDigestStore = createSettingStore('oskel.emailDigest', 'false');
export const contactEmailStore = createSettingStore('oskel.email', '');
export const manuscriptsDirStore = createSettingStore('oskel.manuscriptsDir', '');
export const agentPresenceVisibleStore = createSettingStore('oskel.agentPresenceVisible', 'true');
export const languageStore = createSettingStore('oskel.language', 'en');
export const chatTextSizeStore = createSettingStore('oskel.chatTextSize', 'default');

export const useCitationStyle = () => useSettingValue(citationStyleStore);
export const useRemindersEnabled = () => useSettingFlag(remindersStore);
export const useEmailDigestEnabled = () => useSettingFlag(emailDigestStore);
export const useContactEmail = () => useSettingValue(contactEmailStore);
export const useManuscriptsDir = () => useSettingValue(manuscriptsDirStore);
export const useAgentPresenceVisible = () => useSettingFlag(agentPresenceVisibleStore);
export const useLanguage = () => useSettingValue(languageStore);
export const useChatTextSize = () => useSettingValue(chatTextSizeStore);

