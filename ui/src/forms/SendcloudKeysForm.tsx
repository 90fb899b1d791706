// The Sendcloud access keys as the settings card and the wizard take them.
// The secret goes only to the credential store: its field starts empty and
// only says whether one is stored.
import styles from './forms.module.css';

export function SendcloudKeysForm({
  publicKey,
  secret,
  secretStored,
  onPublicKey,
  onSecret,
}: {
  publicKey: string;
  secret: string;
  secretStored: boolean;
  onPublicKey: (text: string) => void;
  onSecret: (text: string) => void;
}) {
  return (
    <div class={styles.grid}>
      <input
        class="field"
        aria-label="Public Key"
        placeholder="Public Key"
        autocomplete="off"
        spellcheck={false}
        value={publicKey}
        onInput={(e) => onPublicKey(e.currentTarget.value)}
      />
      <input
        class="field"
        type="password"
        autocomplete="off"
        aria-label="Secret Key"
        placeholder={secretStored ? 'Secret Key ist hinterlegt — nur zum Ändern' : 'Secret Key'}
        value={secret}
        onInput={(e) => onSecret(e.currentTarget.value)}
      />
    </div>
  );
}
