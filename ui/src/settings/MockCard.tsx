// Card "Entwickler: Mock-Server": points the order sync at a local fake eBay
// instead of eBay, for development without real sales.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../ipc';
import { SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import { syncNow } from './ebay-actions';
import styles from './settings.module.css';

export function MockCard({ api }: CardProps) {
  const status = api.data.ebay;
  const [enabled, setEnabled] = useState(false);
  const [base, setBase] = useState('');
  useEffect(() => {
    if (!status) return;
    setEnabled(status.mock_enabled);
    setBase(status.mock_base);
  }, [status]);

  const apply = () =>
    api.run(
      async () => {
        await invoke('ebay_set_mock', { enabled, base });
        await api.refreshEbay();
        api.changed();
        return enabled
          ? 'Mock-Server aktiv — der nächste Abgleich liest vom Mock.'
          : 'Mock-Server deaktiviert — Abgleich läuft wieder gegen eBay.';
      },
      { busy: true },
    );

  return (
    <SettingsCard title="Entwickler: Mock-Server">
      <p class={styles.settingsText}>
        Lokale Entwicklungsdatenquelle (Quellcode → tests/fakes/fake_ebay), weil die eBay-Sandbox keine echten Bestellungen liefert. Starten
        mit <code class="mono">make mock-ebay</code>
        {'. Solange aktiv, liest der Abgleich vom Mock statt von eBay; die Daten landen im Konto „Mock-Server“ und verschwinden mit „Testdaten entfernen“.'}
      </p>
      <div class={styles.settingsRow}>
        <label class={styles.settingsCheck}>
          <input type="checkbox" checked={enabled} onChange={(e) => setEnabled(e.currentTarget.checked)} />
          Mock-Server verwenden
        </label>
        <input
          class={`field ${styles.settingsGrow}`}
          aria-label="Adresse des Mock-Servers"
          placeholder="http://127.0.0.1:8787"
          value={base}
          onInput={(e) => setBase(e.currentTarget.value)}
        />
      </div>
      <div class={styles.settingsButtons}>
        <button type="button" class="btn btn-primary" disabled={api.busy} onClick={() => void apply()}>
          Übernehmen
        </button>
        {status?.mock_enabled && (
          <button type="button" class="btn" disabled={api.busy} onClick={() => void syncNow(api)}>
            Jetzt vom Mock abgleichen
          </button>
        )}
      </div>
    </SettingsCard>
  );
}
