// Card "Absender": the sender address on shipping labels, pickups and
// documents. The stars mark what the backend requires; it checks, not the card.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../ipc';
import type { SenderAddress } from '../records';
import { Loading, SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import { orNull } from './settings-logic';

/** The fields in grid order: placeholder, field, whether an empty input is stored as null. */
const FIELDS: readonly [string, keyof SenderAddress, boolean][] = [
  ['Name *', 'name', false],
  ['Firma', 'company', true],
  ['Straße *', 'street', false],
  ['Hausnummer', 'house_number', true],
  ['PLZ *', 'postal_code', false],
  ['Ort *', 'city', false],
  ['Land (DE)', 'country_code', false],
  ['E-Mail', 'email', true],
  ['Telefon', 'phone', true],
];

export function SenderCard({ api }: CardProps) {
  const loaded = api.data.sender;
  const [edit, setEdit] = useState<SenderAddress | null>(null);
  useEffect(() => {
    if (loaded) setEdit(loaded);
  }, [loaded]);

  if (!edit) {
    return (
      <SettingsCard title="Absender">
        <Loading text="Absenderadresse wird geladen …" />
      </SettingsCard>
    );
  }
  const save = () =>
    api.run(async () => {
      api.put('sender', await invoke('save_sender_address', { address: edit }));
      return 'Absenderadresse gespeichert.';
    });
  return (
    <SettingsCard title="Absender">
      <div class="settings-grid">
        {FIELDS.map(([placeholder, key, nullable]) => (
          <input
            key={key}
            class="field"
            aria-label={placeholder.replace(' *', '')}
            placeholder={placeholder}
            value={edit[key] ?? ''}
            onInput={(e) => {
              const text = e.currentTarget.value;
              setEdit((a) => (a ? { ...a, [key]: nullable ? orNull(text) : text } : a));
            }}
          />
        ))}
      </div>
      <div class="settings-buttons">
        <button type="button" class="btn btn-primary" onClick={() => void save()}>
          Speichern
        </button>
      </div>
    </SettingsCard>
  );
}
