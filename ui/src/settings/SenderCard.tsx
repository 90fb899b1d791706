// Card "Absender": the sender address on shipping labels, pickups and
// documents (the form is the wizard's too).
import { SenderForm } from '../forms/SenderForm';
import { invoke } from '../ipc';
import { LoadingCard, SettingsCard, useEditCopy } from './Card';
import type { CardProps } from './dialog-api';
import styles from './settings.module.css';

export function SenderCard({ api }: CardProps) {
  const loaded = api.data.sender;
  const { edit, setEdit } = useEditCopy(loaded);
  if (!edit) return <LoadingCard title="Absender" text="Absenderadresse wird geladen …" />;

  const save = () =>
    api.run(async () => {
      api.put('sender', await invoke('save_sender_address', { address: edit }));
      return 'Absenderadresse gespeichert.';
    });
  return (
    <SettingsCard title="Absender">
      <SenderForm address={edit} onChange={setEdit} />
      <div class={styles.settingsButtons}>
        <button type="button" class="btn btn-primary" onClick={() => void save()}>
          Speichern
        </button>
      </div>
    </SettingsCard>
  );
}
