import type { ComponentChildren } from 'preact';
import { useI18n } from '../i18n/I18nProvider';
import { useServer } from '../store/ServerProvider';
import type { StepId } from '../store/steps';

/** "STEP n OF 4" (n: the step's place in the step list), the title, a one-line description, actions. */
export function StepHeader(props: { step: StepId; title: string; description: ComponentChildren; actions?: ComponentChildren }) {
  const { t } = useI18n();
  const steps = useServer().steps.value;
  const n = steps.findIndex((s) => s.id === props.step) + 1;
  return (
    <header class="step-header">
      <div class="step-header-text">
        <div class="step-header-count">
          {`${t.common.step.toUpperCase()} ${n} ${t.common.of.toUpperCase()} ${steps.length}`}
        </div>
        <h1>{props.title}</h1>
        <p class="step-header-description">{props.description}</p>
      </div>
      {props.actions !== undefined && <div class="step-header-actions">{props.actions}</div>}
    </header>
  );
}
