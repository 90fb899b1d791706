// Card "Hilfe & Rechtliches": the manual, the web site, the legal pages and
// the support address, opened by the system.
import { invoke } from '../ipc';
import { SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import { HELP_LINKS, MAKER_SENTENCE } from './help-links';
import styles from './settings.module.css';

export function HelpCard({ api }: CardProps) {
  return (
    <SettingsCard title="Hilfe & Rechtliches">
      <div class={styles.settingsButtons}>
        {HELP_LINKS.map(([label, url]) => (
          <button
            key={label}
            type="button"
            class="btn"
            title={url}
            onClick={() =>
              void api.run(async () => {
                await invoke('open_url', { url });
              })
            }
          >
            {label}
          </button>
        ))}
      </div>
      <p class={styles.settingsSmall}>
        {MAKER_SENTENCE} Bestellungen, Belege und Zugangsdaten bleiben auf diesem Rechner; welche Daten der Server verarbeitet, steht in der
        Datenschutzerklärung.
      </p>
    </SettingsCard>
  );
}
