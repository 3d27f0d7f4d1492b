// Small shared controls: section card, field, alert line, switch, status light.
import type { ComponentChildren } from 'preact';
import { Icon, type IconName } from './Icon';

export function Section(props: {
  title: ComponentChildren;
  icon: IconName;
  accent?: 'cyan' | 'purple' | 'green' | 'amber';
  action?: ComponentChildren;
  class?: string;
  children?: ComponentChildren;
}) {
  return (
    <section class={`card card-${props.accent ?? 'cyan'}${props.class ? ` ${props.class}` : ''}`}>
      <div class="card-head">
        <span class="card-icon">
          <Icon name={props.icon} size={16} />
        </span>
        <h2 class="card-title">{props.title}</h2>
        {props.action !== undefined && <div class="card-action">{props.action}</div>}
      </div>
      <div class="card-body">{props.children}</div>
    </section>
  );
}

export function Field(props: { label: ComponentChildren; hint?: ComponentChildren; children: ComponentChildren }) {
  return (
    <label class="field">
      <span class="label">{props.label}</span>
      {props.children}
      {props.hint !== undefined && <span class="field-hint">{props.hint}</span>}
    </label>
  );
}

export function AlertLine(props: { tone: 'ok' | 'warn'; children: ComponentChildren }) {
  return (
    <div class={`alert alert-${props.tone}`} role={props.tone === 'warn' ? 'alert' : 'status'}>
      <Icon name={props.tone === 'ok' ? 'check' : 'alert'} size={16} />
      <div>{props.children}</div>
    </div>
  );
}

/** On/off control; a click reports the opposite state and shows whatever the caller passes next. */
export function Switch(props: { on: boolean; label: string; onChange: (on: boolean) => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.on}
      aria-label={props.label}
      disabled={props.disabled}
      class={`switch${props.on ? ' on' : ''}`}
      onClick={() => props.onChange(!props.on)}
    >
      <span class="switch-knob" />
    </button>
  );
}

export type Tone = 'ok' | 'warn' | 'error' | 'off' | 'active';

export function StatusLight(props: { tone: Tone }) {
  return <span class={`light light-${props.tone}`} aria-hidden="true" />;
}

/** A titled switch with its hint and optional lines under it; the switch is named by the title. */
export function SwitchRow(props: { title: string; hint: string; on: boolean; onChange: (on: boolean) => void; children?: ComponentChildren }) {
  return (
    <div class="switch-row">
      <div>
        <div>{props.title}</div>
        <div class="field-hint">{props.hint}</div>
        {props.children}
      </div>
      <Switch on={props.on} label={props.title} onChange={props.onChange} />
    </div>
  );
}
