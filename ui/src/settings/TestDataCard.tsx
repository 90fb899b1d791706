// Card "Testdaten": demo sales, a simulated stream, and their removal.
import { useConfirm } from '../components';
import { invoke } from '../ipc';
import { SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import styles from './settings.module.css';

export function TestDataCard({ api }: CardProps) {
  const confirm = useConfirm();
  const fill = (call: () => Promise<{ message: string }>, busy = false) =>
    api.run(
      async () => {
        const r = await call();
        api.changed();
        return r.message;
      },
      { busy },
    );
  return (
    <SettingsCard title="Testdaten">
      <div class={styles.settingsButtons}>
        <button type="button" class="btn" onClick={() => void fill(() => invoke('seed_demo_data'))}>
          Kleines Set (12 Verkäufe)
        </button>
        <button
          type="button"
          class="btn"
          disabled={api.busy}
          onClick={() => void fill(() => invoke('generate_test_data', { customers: 60, sales: 400 }), true)}
        >
          Session-Simulation (400 Verkäufe / 60 Kunden)
        </button>
        <button
          type="button"
          class="btn"
          onClick={async () => {
            const yes = await confirm({
              title: 'Testdaten entfernen?',
              text: 'Alle Demo- und Mock-Server-Verkäufe mit ihren Kunden, Sendungen und Belegen werden gelöscht, dazu Sessions ohne Verkäufe. Echte eBay-Verkäufe bleiben.',
              confirmLabel: 'Entfernen',
            });
            if (yes) void fill(() => invoke('remove_demo_data'));
          }}
        >
          Testdaten entfernen
        </button>
      </div>
    </SettingsCard>
  );
}
