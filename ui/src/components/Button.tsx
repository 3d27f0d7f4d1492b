import type { ComponentChildren, JSX } from 'preact';
import { Icon, type IconName } from './Icon';

export type ButtonVariant = 'primary' | 'cyan' | 'secondary' | 'danger' | 'ghost';
export type ButtonSize = 'sm' | 'md' | 'lg';

type Props = Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, 'size' | 'icon'> & {
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: IconName;
  /** An icon after the text (the welcome dialog's arrow). */
  trailingIcon?: IconName;
  autofocus?: boolean;
  children?: ComponentChildren;
};

/** The page's button: secondary and md unless told; a disabled one takes no clicks. */
export function Button({ variant = 'secondary', size = 'md', icon, trailingIcon, autofocus, children, class: cls, ...rest }: Props) {
  return (
    <button
      type="button"
      {...rest}
      class={`btn btn-${variant} btn-${size}${cls ? ` ${String(cls)}` : ''}`}
      data-autofocus={autofocus ? '' : undefined}
    >
      {icon && <Icon name={icon} size={size === 'sm' ? 14 : 16} />}
      {children !== undefined && <span>{children}</span>}
      {trailingIcon && <Icon name={trailingIcon} size={size === 'sm' ? 14 : 16} />}
    </button>
  );
}
