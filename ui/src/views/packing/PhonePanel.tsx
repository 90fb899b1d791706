// The phone panel: the QR code of the phone-scan session and how to use it.
import type { PhoneSession } from './packing-records';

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
    <div class="pack-phone">
      {phone ? (
        <img class="pack-phone-qr" alt="QR-Code" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(phone.svg)}`} />
      ) : (
        <div class="pack-phone-qr pack-phone-wait">{error ? '—' : 'Sitzung wird angelegt …'}</div>
      )}
      <div class="pack-phone-text">
        <h3 class="pack-heading">Mit dem Handy scannen</h3>
        {error ? (
          <p class="pack-phone-error">⚠ {error}</p>
        ) : (
          <ol class="pack-phone-steps">
            <li>Diesen QR-Code mit der Kamera-App des Handys scannen und den Link öffnen.</li>
            <li>Kamera-Zugriff erlauben. Es braucht keine App-Installation.</li>
            <li>Etiketten vor die Handykamera halten — jeder Treffer landet hier am Packtisch wie ein Scanner-Scan.</li>
          </ol>
        )}
        {phone && (
          <p class="pack-phone-session">
            Sitzung {phone.token_prefix}… · gültig {phone.valid_hours} h · mehrere Handys gleichzeitig möglich
          </p>
        )}
        <div class="pack-phone-buttons">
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
