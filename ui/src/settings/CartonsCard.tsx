// Card "Kartons (Paketvorschlag)": the seller's cartons, from which the
// program suggests the smallest fitting one.
import { useState } from 'preact/hooks';
import { invoke } from '../ipc';
import type { PackageSize } from '../views/shipping/shipping-records';
import { LoadingCard, SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import { formatMeasure } from '../format';
import { CheckedForm, FieldProblem, useFieldChecks, useNumberInput } from '../forms/NumberField';
import { NUMBER_RULES, numberValue, type NumberRule } from '../forms/numbers';
import styles from './settings.module.css';

const EMPTY = { name: '', length: '', width: '', height: '', weight: '' };
type Measure = Exclude<keyof typeof EMPTY, 'name'>;
/** The new carton's measures: field, placeholder, rule. */
const MEASURES: readonly [Measure, string, NumberRule][] = [
  ['length', 'L cm', NUMBER_RULES.cartonLength],
  ['width', 'B cm', NUMBER_RULES.cartonWidth],
  ['height', 'H cm', NUMBER_RULES.cartonHeight],
  ['weight', 'max kg', NUMBER_RULES.cartonWeight],
];

/** One measure of the new carton: its field, its message under the row. */
function useMeasure(draft: typeof EMPTY, setDraft: (change: (d: typeof EMPTY) => typeof EMPTY) => void, [key, , rule]: (typeof MEASURES)[number]) {
  return useNumberInput(draft[key], (text) => setDraft((d) => ({ ...d, [key]: text })), rule);
}

export function CartonsCard({ api }: CardProps) {
  const list = api.data.cartons;
  const [draft, setDraft] = useState(EMPTY);
  const checks = useFieldChecks();

  if (!list) {
    return <LoadingCard title="Kartons (Paketvorschlag)" text="Kartons werden geladen …" />;
  }

  const seed = () =>
    api.run(async () => {
      api.put('cartons', await invoke('seed_package_sizes'));
      return 'Standardkartons angelegt.';
    });
  const setActive = (carton: PackageSize, active: boolean) =>
    api.run(async () => {
      api.put('cartons', await invoke('save_package_size', { size: { ...carton, active } }));
    });
  const remove = (id: number) =>
    api.run(async () => {
      api.put('cartons', await invoke('delete_package_size', { id }));
    });
  const add = () => {
    if (!api.confirmFields(checks)) return;
    return api.run(async () => {
      const [length_cm, width_cm, height_cm, max_weight_kg] = MEASURES.map(([key, , rule]) => numberValue(draft[key], rule) ?? 0);
      const size: PackageSize = { id: null, name: draft.name, length_cm, width_cm, height_cm, max_weight_kg, carrier: null, service: null, active: true };
      api.put('cartons', await invoke('save_package_size', { size }));
      setDraft(EMPTY);
      return 'Karton angelegt.';
    });
  };

  return (
    <SettingsCard title="Kartons (Paketvorschlag)">
      <p class={styles.settingsText}>
        Deine tatsächlichen Kartons — die App schlägt den kleinsten passenden vor (Artikelanzahl + Gewicht). Der Vorschlag ist immer
        überschreibbar.
      </p>
      {list.length === 0 ? (
        <div class={styles.settingsButtons}>
          <button type="button" class="btn btn-primary" onClick={() => void seed()}>
            Standardkartons anlegen
          </button>
        </div>
      ) : (
        <table class={styles.settingsTable}>
          <thead>
            <tr>
              <th>Name</th>
              <th>L × B × H (cm)</th>
              <th>max. kg</th>
              <th>aktiv</th>
              <th>
                <span class={styles.visuallyHidden}>Löschen</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {list.map((c, i) => (
              <tr key={c.id ?? `new-${i}`}>
                <td>{c.name}</td>
                <td class="mono">{[c.length_cm, c.width_cm, c.height_cm].map(formatMeasure).join(' × ')}</td>
                <td class="mono">{formatMeasure(c.max_weight_kg)}</td>
                <td>
                  <input
                    type="checkbox"
                    aria-label={`${c.name} aktiv`}
                    checked={c.active}
                    onChange={(e) => {
                      const box = e.currentTarget;
                      const wanted = box.checked;
                      // Until the answer came the box shows the stored value; a failure leaves it so.
                      box.checked = c.active;
                      void setActive(c, wanted);
                    }}
                  />
                </td>
                <td>
                  <button type="button" class="btn btn-small" disabled={c.id === null} onClick={() => c.id !== null && void remove(c.id)}>
                    Löschen
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <CheckedForm checks={checks}>
        <NewCartonRow draft={draft} setDraft={setDraft} onAdd={() => void add()} />
      </CheckedForm>
    </SettingsCard>
  );
}

/** The inputs of a new carton; the messages of its measures under the row. */
function NewCartonRow({
  draft,
  setDraft,
  onAdd,
}: {
  draft: typeof EMPTY;
  setDraft: (change: (d: typeof EMPTY) => typeof EMPTY) => void;
  onAdd: () => void;
}) {
  const fields = [
    useMeasure(draft, setDraft, MEASURES[0]),
    useMeasure(draft, setDraft, MEASURES[1]),
    useMeasure(draft, setDraft, MEASURES[2]),
    useMeasure(draft, setDraft, MEASURES[3]),
  ];
  return (
    <div class={styles.settingsNewCarton}>
      <div class={styles.settingsCartonRow}>
        <input
          class={`field ${styles.settingsGrow}`}
          aria-label="Name"
          placeholder="Name"
          value={draft.name}
          onInput={(e) => {
            const text = e.currentTarget.value;
            setDraft((d) => ({ ...d, name: text }));
          }}
        />
        {MEASURES.map(([key, label], i) => (
          <input key={key} {...fields[i].input} class={`field ${styles.settingsMeasure}`} aria-label={label} placeholder={label} />
        ))}
        <button type="button" class="btn" disabled={draft.name.trim() === ''} onClick={onAdd}>
          Karton hinzufügen
        </button>
      </div>
      {fields.map((f, i) => (
        <FieldProblem key={MEASURES[i][0]} field={f} />
      ))}
    </div>
  );
}
