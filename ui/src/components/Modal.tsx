import type { ComponentChildren } from 'preact';
import { useId, useRef } from 'preact/hooks';
import { useI18n } from '../i18n/I18nProvider';
import { Icon } from './Icon';
import { useEscape, useFocusTrap } from './layers';

/**
 * A dialog over the whole window, mounted while open: the backdrop, Escape and the close button
 * call `onClose` (which may refuse by leaving it open); focus is trapped inside.
 */
export function Modal(props: {
  title: ComponentChildren;
  onClose: () => void;
  /** The close button is drawn disabled (a dialog that cannot be closed right now). */
  closeDisabled?: boolean;
  class?: string;
  children?: ComponentChildren;
}) {
  const { t } = useI18n();
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useEscape(props.onClose);
  useFocusTrap(ref);
  return (
    <div class="layer modal-layer">
      <div class="modal-backdrop" onClick={props.onClose} />
      <div ref={ref} class={`modal enter${props.class ? ` ${props.class}` : ''}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div class="modal-head">
          <h2 id={titleId} class="title">
            {props.title}
          </h2>
          <button
            type="button"
            class="icon-btn"
            aria-label={t.common.close}
            title={t.common.close}
            disabled={props.closeDisabled}
            onClick={props.onClose}
          >
            <Icon name="close" />
          </button>
        </div>
        <div class="modal-body">{props.children}</div>
      </div>
    </div>
  );
}
