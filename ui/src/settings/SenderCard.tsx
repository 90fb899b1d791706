// Card "Absender": the sender address on shipping labels, pickups and
// documents. The stars mark what the backend requires; it checks, not the card.
import { invoke } from '../ipc';
import type { SenderAddress } from './settings-records';
import { LoadingCard, SettingsCard, useEditCopy } from './Card';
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
  const { edit, change } = useEditCopy(loaded);
  if (!edit) return <LoadingCard title="Absender" text="Absenderadresse wird geladen …" />;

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
            onInput={(e) => change(key, nullable ? orNull(e.currentTarget.value) : e.currentTarget.value)}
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
