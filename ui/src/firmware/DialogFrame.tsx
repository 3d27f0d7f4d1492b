// The frame of the firmware and pairing dialogs: a 480-pixel box over a dimmed, blurred backdrop,
// a header with an icon and the title, and a close button only when the dialog can be closed.
// Escape does what that button does and nothing without it; the backdrop takes no clicks, so a
// stray click beside a running update cannot hide it. Focus starts on the element marked
// data-autofocus (a Button with `autofocus`), else on the first focusable one, and Tab stays inside.
import type { ComponentChildren } from 'preact';
import { useId, useRef } from 'preact/hooks';
import { Icon, type IconName } from '../components/Icon';
import { useEscape, useFocusTrap } from '../components/layers';
import { useI18n } from '../i18n/I18nProvider';

const nothing = () => {};

export function DialogFrame(props: {
  title: ComponentChildren;
  /** The header icon; the USB icon unless the dialog names another. */
  icon?: IconName;
  /** The close button and Escape; absent while the dialog cannot be closed. */
  onClose?: (() => void) | undefined;
  /** Buttons under the body, in a row. */
  footer?: ComponentChildren;
  class?: string;
  children?: ComponentChildren;
}) {
  const { t } = useI18n();
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useEscape(props.onClose ?? nothing, props.onClose !== undefined);
  useFocusTrap(ref);
  return (
    <div class="layer modal-layer">
      <div class="modal-backdrop" />
      <div
        ref={ref}
        class={`modal fw-dialog enter${props.class ? ` ${props.class}` : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <div class="modal-head">
          <span class="fw-dialog-icon">
            <Icon name={props.icon ?? 'usb'} size={18} />
          </span>
          <h2 id={titleId} class="title">
            {props.title}
          </h2>
          {props.onClose && (
            <button type="button" class="icon-btn" aria-label={t.common.close} title={t.common.close} onClick={props.onClose}>
              <Icon name="close" />
            </button>
          )}
        </div>
        <div class="modal-body">{props.children}</div>
        {props.footer !== undefined && <div class="fw-dialog-foot">{props.footer}</div>}
      </div>
    </div>
  );
}
