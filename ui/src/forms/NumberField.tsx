// Number fields as every form of the page has them: a text field that takes
// "62,5" and "62.5" alike, and a German message under it when its form is
// about to store something unusable. A form asks all its number fields
// together (`FieldChecks`) before it stores anything.
import type { ComponentChildren, JSX, RefObject } from 'preact';
import { createContext } from 'preact';
import { useContext, useEffect, useId, useRef, useState } from 'preact/hooks';
import { numberText, readNumber, type NumberReading, type NumberRule } from './numbers';
import styles from './forms.module.css';

interface CheckedField {
  ok(): boolean;
  reveal(): void;
  element(): HTMLElement | null;
}

/** The number fields of one form, asked together before the form saves. */
export class FieldChecks {
  private readonly fields = new Set<CheckedField>();

  add(field: CheckedField): () => void {
    this.fields.add(field);
    return () => {
      this.fields.delete(field);
    };
  }

  /**
   * Whether every field holds a usable number. The others show their message
   * and the first of them on the page takes the focus, so it scrolls into view.
   */
  confirm(): boolean {
    const bad = [...this.fields].filter((f) => !f.ok());
    for (const f of bad) f.reveal();
    const first = bad
      .map((f) => f.element())
      .filter((el): el is HTMLElement => el !== null)
      .sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1))[0];
    first?.focus();
    return bad.length === 0;
  }
}

const FieldChecksContext = createContext<FieldChecks | null>(null);

/** One set of checks for the lifetime of a form. */
export function useFieldChecks(): FieldChecks {
  const [checks] = useState(() => new FieldChecks());
  return checks;
}

/** The number fields inside belong to `checks`. */
export function CheckedForm({ checks, children }: { checks: FieldChecks; children: ComponentChildren }) {
  return <FieldChecksContext.Provider value={checks}>{children}</FieldChecksContext.Provider>;
}

export interface NumberInput {
  reading: NumberReading;
  /** the message to show under the field, or null */
  problem: string | null;
  problemId: string;
  /** for a field that is a form of its own: whether it is usable; if not, it shows its message and takes the focus */
  confirm(): boolean;
  /** the attributes of the <input> */
  input: {
    ref: RefObject<HTMLInputElement>;
    type: 'text';
    inputMode: 'decimal' | 'numeric';
    autocomplete: 'off';
    value: string;
    'aria-invalid'?: 'true';
    'aria-describedby'?: string;
    onInput: (e: JSX.TargetedEvent<HTMLInputElement>) => void;
  };
}

/**
 * A typed number under `rule`. Its message shows when the form tries to
 * save, and goes as soon as the text is usable. (Not on leaving the field: a
 * message appearing then would move the button under the pointer that is
 * about to press it.)
 */
export function useNumberInput(text: string, onText: (text: string) => void, rule: NumberRule): NumberInput {
  const checks = useContext(FieldChecksContext);
  const ref = useRef<HTMLInputElement>(null);
  const problemId = `${useId()}-problem`;
  const reading = readNumber(text, rule);
  const ok = useRef(reading.ok);
  ok.current = reading.ok;
  const [due, setDue] = useState(false);

  useEffect(() => {
    if (reading.ok) setDue(false);
  }, [reading.ok]);
  useEffect(
    () => checks?.add({ ok: () => ok.current, reveal: () => setDue(true), element: () => ref.current }),
    [checks],
  );

  const problem = due && !reading.ok ? reading.problem : null;
  return {
    reading,
    problem,
    problemId,
    confirm: () => {
      if (reading.ok) return true;
      setDue(true);
      ref.current?.focus();
      return false;
    },
    input: {
      ref,
      type: 'text',
      inputMode: rule.whole ? 'numeric' : 'decimal',
      autocomplete: 'off',
      value: text,
      'aria-invalid': problem ? 'true' : undefined,
      'aria-describedby': problem ? problemId : undefined,
      onInput: (e) => onText(e.currentTarget.value),
    },
  };
}

/**
 * The text of a field bound to a record's number: what was typed while it
 * still stands for the record's value, else the value with a comma. Text
 * that is no usable number puts NaN into the record, which no check passes.
 */
export function useRecordNumber(value: number, onValue: (value: number) => void, rule: NumberRule): [string, (text: string) => void] {
  const [typed, setTyped] = useState(() => numberText(value));
  const r = readNumber(typed, rule);
  const agrees = r.ok ? r.value === value : Number.isNaN(value);
  const text = agrees ? typed : numberText(value);
  const onText = (t: string) => {
    setTyped(t);
    const read = readNumber(t, rule);
    onValue(read.ok && read.value !== null ? read.value : Number.NaN);
  };
  return [text, onText];
}

/** A field's message, under it. */
export function FieldProblem({ field }: { field: NumberInput }) {
  if (!field.problem) return null;
  return (
    <span id={field.problemId} class={styles.problem} role="alert">
      {field.problem}
    </span>
  );
}

/** A number field with its message under it. */
export function NumberField({
  text,
  onText,
  rule,
  class: className,
  id,
  label,
  placeholder,
  disabled,
}: {
  text: string;
  onText: (text: string) => void;
  rule: NumberRule;
  class?: string;
  id?: string;
  /** the accessible name, where no <label> names the field */
  label?: string;
  placeholder?: string;
  disabled?: boolean;
}) {
  const field = useNumberInput(text, onText, rule);
  return (
    <span class={styles.numberField}>
      <input {...field.input} id={id} class={`field ${className ?? ''}`} aria-label={label} placeholder={placeholder} disabled={disabled} />
      <FieldProblem field={field} />
    </span>
  );
}
