import { signal, type Signal } from '@preact/signals';
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useLayoutEffect, useState } from 'preact/hooks';
import { pageStorage, type Language, type PageStorage } from '../storage';
import { en } from './en';
import { es } from './es';
import { browserLanguages, chooseLanguage } from './language';
import { prepare, type Texts } from './prepare';

/** Both tables, prepared once when the page loads. */
export const TEXTS: Record<Language, Texts> = { en: prepare(en), es: prepare(es) };

export interface I18n {
  code: Signal<Language>;
  /** The current language's prepared table (read `.value` inside a render). */
  texts(): Texts;
  setLanguage(code: Language): void;
}

export function createI18n(storage: PageStorage = pageStorage, languages = browserLanguages(globalThis.navigator)): I18n {
  const code = signal(chooseLanguage(storage.language(), languages));
  return {
    code,
    texts: () => TEXTS[code.value],
    setLanguage(next) {
      code.value = next;
      storage.setLanguage(next);
    },
  };
}

const I18nContext = createContext<I18n | null>(null);

/** Provides the language state; keeps the document's lang attribute on the current code. */
export function I18nProvider(props: { children: ComponentChildren; i18n?: I18n }) {
  const [i18n] = useState(() => props.i18n ?? createI18n());
  const code = i18n.code.value;
  useLayoutEffect(() => {
    document.documentElement.lang = code;
  }, [code]);
  return <I18nContext.Provider value={i18n}>{props.children}</I18nContext.Provider>;
}

/** The current table, its code and the switch; only inside `I18nProvider`. */
export function useI18n(): { t: Texts; code: Language; setLanguage: (code: Language) => void } {
  const i18n = useContext(I18nContext);
  if (!i18n) throw new Error('useI18n outside I18nProvider');
  return { t: i18n.texts(), code: i18n.code.value, setLanguage: i18n.setLanguage };
}
