// Step 3: the Sendcloud access (the secret key goes only to the credential
// store), its check, and the standard cartons.
import { canSaveKeys } from '../../forms/form-logic';
import { SendcloudKeysForm } from '../../forms/SendcloudKeysForm';
import { counted } from '../../format';
import { invoke } from '../../ipc';
import { Buttons, CheckList, StepHeading } from '../parts';
import type { WizardState } from '../use-wizard';
import styles from '../wizard.module.css';

export function ShippingStep({ w }: { w: WizardState }) {
  const s = w.status;
  if (!s) return null;
  const { busy, publicKey, secretKey } = w;

  const save = () =>
    w.act(async () => {
      await w.saveKeys();
      return 'Sendcloud-Zugang gespeichert.';
    });
  const validate = () =>
    w.act(async () => {
      await invoke('sendcloud_validate');
      return 'Sendcloud-Verbindung funktioniert.';
    });
  const seed = () =>
    w.act(async () => {
      const sizes = await invoke('seed_package_sizes');
      return `${counted(sizes.length, 'Standardkarton', 'Standardkartons')} angelegt.`;
    });

  return (
    <section class={styles.wzStep}>
      <StepHeading>Versand (Sendcloud)</StepHeading>
      <CheckList
        items={[
          { ok: s.sendcloud_keys, label: 'API-Keys hinterlegt' },
          { ok: s.sendcloud_validated, label: 'Verbindung geprüft' },
          {
            ok: s.cartons > 0,
            label: s.cartons > 0 ? `${counted(s.cartons, 'Karton', 'Kartons')} angelegt` : 'Kartons für den Paketvorschlag anlegen',
          },
        ]}
      />
      <p class={styles.wzText}>
        {'Sendcloud-Konto (kostenloser Free-Plan) → Einstellungen → Integrationen → API: Public Key und Secret Key. Der Secret Key wandert in den Schlüsselbund. Zum Testen ohne Kosten gibt es die Versandoption „Unstamped letter“.'}
      </p>
      <SendcloudKeysForm
        publicKey={publicKey}
        secret={secretKey}
        secretStored={s.sendcloud_keys}
        onPublicKey={w.setPublicKey}
        onSecret={w.setSecretKey}
      />
      <Buttons>
        <button type="button" class="btn" disabled={busy || !canSaveKeys(publicKey, secretKey, s.sendcloud_keys)} onClick={() => void save()}>
          Speichern
        </button>
        <button type="button" class="btn btn-primary" disabled={busy || !s.sendcloud_keys} onClick={() => void validate()}>
          Verbindung prüfen
        </button>
        <button type="button" class="btn" disabled={busy || s.cartons > 0} onClick={() => void seed()}>
          Standardkartons anlegen
        </button>
      </Buttons>
    </section>
  );
}
