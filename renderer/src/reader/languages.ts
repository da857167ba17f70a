/** The reader's translation languages, in menu order. */
export const TRANSLATION_LANGUAGES = [
  { code: 'ko', label: '한국어', flag: '🇰🇷' },
  { code: 'ja', label: '日本語', flag: '🇯🇵' },
  { code: 'zh', label: '中文', flag: '🇨🇳' },
  { code: 'en', label: 'English', flag: '🇬🇧' },
] as const;

export type TranslationLanguage = (typeof TRANSLATION_LANGUAGES)[number];

/** The flag of a language of the table; a globe for any other code. */
export function languageFlag(code: string): string {
  return TRANSLATION_LANGUAGES.find((l) => l.code === code)?.flag ?? '🌐';
}
