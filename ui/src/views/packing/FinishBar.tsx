import { FieldProblem, useNumberInput } from '../../forms/NumberField';
import { NUMBER_RULES } from '../../forms/numbers';
import styles from './packing.module.css';
// The bottom of the pack station: the weight and the finish button. Enter in
// the weight field finishes as the button does. A weight is optional; one
// that was typed must be usable, or the parcel would go on without it.
export function FinishBar({
  weight,
  onWeight,
  enabled,
  onFinish,
}: {
  weight: string;
  onWeight: (text: string) => void;
  enabled: boolean;
  onFinish: () => void;
}) {
  const field = useNumberInput(weight, onWeight, NUMBER_RULES.packWeight);
  const finish = () => {
    if (field.confirm()) onFinish();
  };
  return (
    <div class={styles.packFinishBar}>
      <div class={styles.packWeightRow}>
        <label class={styles.packWeightLabel} for="pack-weight">
          Gewicht
        </label>
        <input
          {...field.input}
          id="pack-weight"
          class={`${styles.packWeightField} mono`}
          placeholder="z. B. 1,25"
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              if (enabled) finish();
            }
          }}
        />
        <span class={styles.packWeightUnit}>kg</span>
        <button
          type="button"
          class={`btn btn-primary ${styles.packFinish}`}
          disabled={!enabled}
          title={enabled ? 'Gepackte Positionen zu einer Sendung zusammenfassen' : 'Erst alle offenen Positionen packen oder zurückstellen'}
          onClick={finish}
        >
          Fertig gepackt → Sendung anlegen
        </button>
      </div>
      <FieldProblem field={field} />
    </div>
  );
}
