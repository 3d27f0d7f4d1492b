import { useI18n } from './I18nProvider';
import type { Language } from '../storage';

const CHOICES: { code: Language; label: string; title: string }[] = [
  { code: 'es', label: 'ES', title: 'Español' },
  { code: 'en', label: 'EN', title: 'English' },
];

/** Two radio buttons, ES then EN; a click switches at once. */
export function LanguageSwitch(props: { size?: 'sm' | 'md' }) {
  const { t, code, setLanguage } = useI18n();
  return (
    <div role="radiogroup" aria-label={t.common.language} class={`language-switch ${props.size ?? 'sm'}`}>
      {CHOICES.map((c) => (
        <button
          type="button"
          role="radio"
          aria-checked={c.code === code}
          title={c.title}
          key={c.code}
          onClick={() => setLanguage(c.code)}
        >
          {c.label}
        </button>
      ))}
    </div>
  );
}
