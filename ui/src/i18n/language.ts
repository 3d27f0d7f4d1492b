// Which language the page starts in: the stored choice when it is "es" or "en", else Spanish when
// any of the browser's languages begins with "es", else English.
import type { Language } from '../storage';

export function chooseLanguage(stored: Language | null, browserLanguages: readonly string[]): Language {
  if (stored) return stored;
  return browserLanguages.some((l) => l.toLowerCase().startsWith('es')) ? 'es' : 'en';
}

/** The browser's languages: the whole list, or the single preferred one where there is no list. */
export function browserLanguages(nav: Pick<Navigator, 'language' | 'languages'> | undefined): string[] {
  if (!nav) return [];
  if (nav.languages && nav.languages.length > 0) return [...nav.languages];
  return nav.language ? [nav.language] : [];
}
