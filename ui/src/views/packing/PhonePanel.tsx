// The phone panel: the QR code of the phone-scan session and how to use it.
import type { PhoneSession } from './packing-records';
import styles from './packing.module.css';

export function PhonePanel({
  phone,
  error,
  onHide,
  onStop,
  onRetry,
}: {
  phone: PhoneSession | null;
  error: string | null;
  onHide: () => void;
  onStop: () => void;
  onRetry: () => void;
}) {
  return (
    <div class={styles.packPhone}>
      {phone ? (
        <img class={styles.packPhoneQr} alt="QR-Code" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(phone.svg)}`} />
      ) : (
        <div class={`${styles.packPhoneQr} ${styles.packPhoneWait}`}>{error ? '—' : 'Sitzung wird angelegt …'}</div>
      )}
      <div class={styles.packPhoneText}>
        <h3 class={styles.packHeading}>Mit dem Handy scannen</h3>
        {error ? (
          <p class={styles.packPhoneError}>⚠ {error}</p>
        ) : (
          <ol class={styles.packPhoneSteps}>
            <li>Diesen QR-Code mit der Kamera-App des Handys scannen und den Link öffnen.</li>
            <li>Kamera-Zugriff erlauben. Es braucht keine App-Installation.</li>
            <li>Etiketten vor die Handykamera halten — jeder Treffer landet hier am Packtisch wie ein Scanner-Scan.</li>
          </ol>
        )}
        {phone && (
          <p class={styles.packPhoneSession}>
            Sitzung {phone.token_prefix}… · gültig {phone.valid_hours} h · mehrere Handys gleichzeitig möglich
          </p>
        )}
        <div class={styles.packPhoneButtons}>
          <button type="button" class="btn btn-small" onClick={onHide}>
            Ausblenden
          </button>
          {phone && (
            <button type="button" class="btn btn-small" onClick={onStop}>
              Sitzung beenden
            </button>
          )}
          {error && (
            <button type="button" class="btn btn-small" onClick={onRetry}>
              Erneut versuchen
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
