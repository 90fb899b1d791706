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
    <div class="pack-weight-row">
      <label class="pack-weight-label" for="pack-weight">
        Gewicht
      </label>
      <input
        id="pack-weight"
        class="pack-weight-field mono"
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
      <span class="pack-weight-unit">kg</span>
      <button
        type="button"
        class="btn btn-primary pack-finish"
        disabled={!enabled}
        title={enabled ? 'Gepackte Positionen zu einer Sendung zusammenfassen' : 'Erst alle offenen Positionen packen oder zurückstellen'}
        onClick={onFinish}
      >
        Fertig gepackt → Sendung anlegen
      </button>
    </div>
  );
}
