// Card "Kartons (Paketvorschlag)": the seller's cartons, from which the
// program suggests the smallest fitting one.
import { useState } from 'preact/hooks';
import { invoke } from '../ipc';
import type { PackageSize } from '../views/shipping/shipping-records';
import { LoadingCard, SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import { formatMeasure } from '../format';
import { readMeasure } from './settings-logic';
import styles from './settings.module.css';

const EMPTY = { name: '', length: '', width: '', height: '', weight: '' };
const INPUTS: readonly [keyof typeof EMPTY, string][] = [
  ['name', 'Name'],
  ['length', 'L cm'],
  ['width', 'B cm'],
  ['height', 'H cm'],
  ['weight', 'max kg'],
];
const MEASURE_LABELS: Record<string, string> = { length: 'Länge', width: 'Breite', height: 'Höhe', weight: 'max. Gewicht' };
const MEASURE_UNITS: Record<string, string> = { length: 'in cm', width: 'in cm', height: 'in cm', weight: 'in kg' };

export function CartonsCard({ api }: CardProps) {
  const list = api.data.cartons;
  const [draft, setDraft] = useState(EMPTY);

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
  const add = () =>
    api.run(async () => {
      const measures: number[] = [];
      for (const key of ['length', 'width', 'height', 'weight'] as const) {
        const n = readMeasure(draft[key]);
        if (n === 'missing') throw `${MEASURE_LABELS[key]} fehlt — bitte angeben (${MEASURE_UNITS[key]}).`;
        if (n === null) throw `${MEASURE_LABELS[key]} ist keine Zahl: „${draft[key]}“`;
        measures.push(n);
      }
      const [length_cm, width_cm, height_cm, max_weight_kg] = measures;
      const size: PackageSize = { id: null, name: draft.name, length_cm, width_cm, height_cm, max_weight_kg, carrier: null, service: null, active: true };
      api.put('cartons', await invoke('save_package_size', { size }));
      setDraft(EMPTY);
      return 'Karton angelegt.';
    });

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
      <div class={styles.settingsCartonRow}>
        {INPUTS.map(([key, label]) => (
          <input
            key={key}
            class={key === 'name' ? `field ${styles.settingsGrow}` : `field ${styles.settingsMeasure}`}
            aria-label={label}
            placeholder={label}
            inputMode={key === 'name' ? undefined : 'decimal'}
            value={draft[key]}
            onInput={(e) => {
              const text = e.currentTarget.value;
              setDraft((d) => ({ ...d, [key]: text }));
            }}
          />
        ))}
        <button type="button" class="btn" disabled={draft.name.trim() === ''} onClick={() => void add()}>
          Karton hinzufügen
        </button>
      </div>
    </SettingsCard>
  );
}
