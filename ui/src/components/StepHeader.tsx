import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { useI18n } from '../i18n/I18nProvider';
import { useServer } from '../store/ServerProvider';
import type { StepId } from '../store/steps';

/** "STEP n OF 4" (n: the step's place in the step list), the title, a one-line description, actions. */
export function StepHeader(props: { step: StepId; title: string; description: ComponentChildren; actions?: ComponentChildren }) {
  const { t } = useI18n();
  const steps = useServer().steps.value;
  const n = steps.findIndex((s) => s.id === props.step) + 1;
  // The description is cut to one line; its whole text stays readable as the tooltip. It may hold
  // markup (the Assign screen's bold words), so the text is read from the drawn line.
  const description = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => {
    if (description.current) description.current.title = description.current.textContent ?? '';
  });
  return (
    <header class="step-header">
      <div class="step-header-text">
        <div class="step-header-count">
          {`${t.common.step.toUpperCase()} ${n} ${t.common.of.toUpperCase()} ${steps.length}`}
        </div>
        <h1>{props.title}</h1>
        <p ref={description} class="step-header-description">
          {props.description}
        </p>
      </div>
      {props.actions !== undefined && <div class="step-header-actions">{props.actions}</div>}
    </header>
  );
}
