// Card "Versand (Sendcloud)": stores and checks the shipping service's
// access keys. The secret key goes only to the credential store; the card
// shows no more than whether one is stored.
import { useEffect, useRef, useState } from 'preact/hooks';
import { canSaveKeys, sendcloudKeyArgs } from '../forms/form-logic';
import { SendcloudKeysForm } from '../forms/SendcloudKeysForm';
import { invoke } from '../ipc';
import { SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import { sendcloudStatusText } from './settings-logic';
import styles from './settings.module.css';

export function SendcloudCard({ api }: CardProps) {
  const status = api.data.sendcloud;
  const [publicKey, setPublicKey] = useState('');
  const [secret, setSecret] = useState('');
  const filled = useRef(false);

  // The public key field is filled once, from the status loaded at opening.
  useEffect(() => {
    if (!status || filled.current) return;
    filled.current = true;
    setPublicKey(status.public_key ?? '');
  }, [status]);

  const stored = status?.secret_stored === true;
  const save = () =>
    api.run(async () => {
      api.put('sendcloud', await invoke('sendcloud_save_keys', sendcloudKeyArgs(publicKey, secret)));
      setSecret('');
      return 'Sendcloud-Zugang gespeichert (Secret Key im Schlüsselbund). Jetzt „Verbindung prüfen“.';
    });
  const validate = () =>
    api.run(
      async () => {
        api.put('sendcloud', await invoke('sendcloud_validate'));
        return 'Sendcloud-Verbindung funktioniert — Versandoptionen sind abrufbar.';
      },
      { busy: true },
    );

  return (
    <SettingsCard title="Versand (Sendcloud)">
      <p class={styles.settingsText}>
        API-Keys aus dem Sendcloud-Panel (Einstellungen → Integrationen → API). Der Secret Key wandert in den Schlüsselbund. Zum Testen ohne
        Kosten gibt es die Versandoption „Unstamped letter“.
      </p>
      <p>
        Status: <span data-part="sendcloud-status">{sendcloudStatusText(status)}</span>
      </p>
      <SendcloudKeysForm publicKey={publicKey} secret={secret} secretStored={stored} onPublicKey={setPublicKey} onSecret={setSecret} />
      <div class={styles.settingsButtons}>
        <button
          type="button"
          class="btn btn-primary"
          disabled={!canSaveKeys(publicKey, secret, stored)}
          onClick={() => void save()}
        >
          Speichern
        </button>
        <button
          type="button"
          class="btn"
          disabled={api.busy || !status?.public_key || !stored}
          onClick={() => void validate()}
        >
          Verbindung prüfen
        </button>
      </div>
    </SettingsCard>
  );
}
