import styles from './packing.module.css';
// The bottom of the pack station: the weight and the finish button. Enter in
// the weight field finishes as the button does.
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
  return (
    <div class={styles.packWeightRow}>
      <label class={styles.packWeightLabel} for="pack-weight">
        Gewicht
      </label>
      <input
        id="pack-weight"
        class={`${styles.packWeightField} mono`}
        type="text"
        inputMode="decimal"
        autocomplete="off"
        placeholder="z. B. 1,25"
        value={weight}
        onInput={(e) => onWeight(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (enabled) onFinish();
          }
        }}
      />
      <span class={styles.packWeightUnit}>kg</span>
      <button
        type="button"
        class={`btn btn-primary ${styles.packFinish}`}
        disabled={!enabled}
        title={enabled ? 'Gepackte Positionen zu einer Sendung zusammenfassen' : 'Erst alle offenen Positionen packen oder zurückstellen'}
        onClick={onFinish}
      >
        Fertig gepackt → Sendung anlegen
      </button>
    </div>
  );
}
