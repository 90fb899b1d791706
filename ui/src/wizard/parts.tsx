// Small pieces the wizard's steps share: the check-mark line, a labelled
// field, a selection and a row of buttons.
import type { ComponentChildren } from 'preact';
import type { CheckItem } from './wizard-logic';
import styles from './wizard.module.css';

export function CheckLine({ ok, label, hint }: CheckItem) {
  return (
    <li class={ok ? `${styles.wzCheck} is-ok` : styles.wzCheck}>
      <span class={styles.wzCheckMark} aria-label={ok ? 'erledigt' : 'offen'}>
        {ok ? '✓' : '○'}
      </span>
      <span data-part="check-label">{label}</span>
      {hint && <span class={styles.wzCheckHint}>{hint}</span>}
    </li>
  );
}

export function CheckList({ items }: { items: CheckItem[] }) {
  return (
    <ul class={styles.wzChecks}>
      {items.map((item, i) => (
        <CheckLine key={i} {...item} />
      ))}
    </ul>
  );
}

/** A text field under its label; `wide` spans both columns of a grid. */
export function Field({
  label,
  value,
  onInput,
  wide,
  placeholder,
  type = 'text',
  autocomplete,
  onEnter,
}: {
  label: string;
  value: string;
  onInput: (text: string) => void;
  wide?: boolean;
  placeholder?: string;
  /** "password" for a secret: shown as dots, never filled from the backend */
  type?: 'text' | 'password';
  autocomplete?: string;
  /** what Enter in the field does, in place of going on to the next step */
  onEnter?: () => void;
}) {
  return (
    <label class={wide ? `${styles.wzField} is-wide` : styles.wzField}>
      <span class={styles.wzLabel}>{label}</span>
      <input
        class="field"
        type={type}
        spellcheck={false}
        placeholder={placeholder}
        autocomplete={autocomplete}
        value={value}
        onInput={(e) => onInput(e.currentTarget.value)}
        onKeyDown={
          onEnter &&
          ((e) => {
            if (e.key !== 'Enter' || e.isComposing) return;
            e.preventDefault();
            onEnter();
          })
        }
      />
    </label>
  );
}

/** A selection under its label, from [value, text] pairs. */
export function Choice({
  label,
  value,
  options,
  onChange,
  disabled,
}: {
  label: string;
  value: string;
  options: readonly (readonly [string, string])[];
  onChange: (value: string) => void;
  disabled?: boolean;
}) {
  return (
    <label class={styles.wzField}>
      <span class={styles.wzLabel}>{label}</span>
      <select class="field" value={value} disabled={disabled} onChange={(e) => onChange(e.currentTarget.value)}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

export function Buttons({ children }: { children: ComponentChildren }) {
  return <div class={styles.wzButtons}>{children}</div>;
}

export function StepHeading({ children }: { children: ComponentChildren }) {
  return <h2 class={styles.wzHeading}>{children}</h2>;
}
