// The sender address on shipping labels, pickups and documents, as the
// settings card and the wizard edit it. The stars mark what the backend
// requires; it checks, not the form.
import type { SenderAddress } from '../settings/settings-records';
import { SENDER_FIELDS, withSenderField } from './form-logic';
import styles from './forms.module.css';

export function SenderForm({ address, onChange }: { address: SenderAddress; onChange: (address: SenderAddress) => void }) {
  return (
    <div class={styles.grid}>
      {SENDER_FIELDS.map((f) => (
        <input
          key={f.key}
          class="field"
          aria-label={f.placeholder.replace(' *', '')}
          placeholder={f.placeholder}
          autocomplete={f.autocomplete}
          value={address[f.key] ?? ''}
          onInput={(e) => onChange(withSenderField(address, f.key, e.currentTarget.value))}
        />
      ))}
    </div>
  );
}
