// Card "Support & Diagnose": builds the diagnostics package and shows the end
// of the log file. The log is loaded only on request.
import { useState } from 'preact/hooks';
import { invoke } from '../ipc';
import { SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import { SUPPORT_MAIL } from './help-links';
import { diagnosticsNotice } from './settings-logic';
import styles from './settings.module.css';

export function SupportCard({ api }: CardProps) {
  const [lines, setLines] = useState<string[] | null>(null);
  const [logPath, setLogPath] = useState<string | null>(null);

  const exportPackage = () =>
    api.run(
      async () => {
        const p = await invoke('export_diagnostics');
        api.notify(diagnosticsNotice(p));
        await invoke('reveal_path', { path: p.path });
      },
      { busy: true },
    );
  const showLog = () =>
    api.run(async () => {
      setLines(await invoke('recent_log', { lines: 80 }));
      setLogPath(await invoke('log_path'));
    });
  const revealLog = (path: string) =>
    api.run(async () => {
      await invoke('reveal_path', { path });
    });

  return (
    <SettingsCard title="Support & Diagnose">
      <p class={styles.settingsText}>
        Das Diagnose-Paket (ZIP) enthält Protokoll, App-/Systemzustand, Einstellungen mit maskierten Zugangsdaten, Druckqueue und
        Datenbankschema. Das Protokoll kann Bestellnummern und eBay-Nutzernamen enthalten, aber keine Lieferadressen, Passwörter oder Keys. Bei
        Support-Anfragen an {SUPPORT_MAIL} das Paket bitte anhängen.
      </p>
      <div class={styles.settingsButtons}>
        <button type="button" class="btn btn-primary" disabled={api.busy} onClick={() => void exportPackage()}>
          Diagnose-Paket erstellen
        </button>
        <button type="button" class="btn" onClick={() => void showLog()}>
          {lines ? 'Protokoll aktualisieren' : 'Protokoll anzeigen'}
        </button>
        {logPath && (
          <button type="button" class="btn" onClick={() => void revealLog(logPath)}>
            Logdatei im Dateimanager
          </button>
        )}
      </div>
      {lines && (
        <pre class={styles.settingsLog} tabIndex={0} aria-label="Protokoll">
          {lines.length > 0 ? lines.join('\n') : 'Noch keine Einträge.'}
        </pre>
      )}
    </SettingsCard>
  );
}
