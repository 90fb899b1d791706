// Card "Updates": the installed version, the check on request, the found
// update with its notes, and its download, verification and installation
// followed by a restart. A found update is forgotten when the dialog closes.
import { useState } from 'preact/hooks';
import { checkForUpdate, installUpdate, type UpdateOffer } from '../ipc/updater';
import { SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import styles from './settings.module.css';

/** Where the signed updates come from, as the closing note names it. */
export const UPDATE_HOST = 'relay.parcelwren.de';

export function UpdatesCard({ api }: CardProps) {
  const version = api.data.version;
  const [checked, setChecked] = useState(false);
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);

  const check = () =>
    api.run(
      async () => {
        const r = await checkForUpdate();
        setOffer(r.available);
        setChecked(true);
        return r.available ? `Update ${r.available.version} verfügbar.` : `Version ${r.current} ist aktuell.`;
      },
      { busy: true },
    );

  const install = async (update: UpdateOffer) => {
    setInstalling(true);
    setPercent(null);
    api.notify('Update wird heruntergeladen und installiert — die App startet danach neu.');
    const ok = await api.run(() => installUpdate(update, (p) => setPercent(p === 'unknown' ? null : p)));
    if (!ok) setInstalling(false);
  };

  return (
    <SettingsCard title="Updates">
      <p>
        Installierte Version: <span class="mono">{version ?? '…'}</span>
        {checked && !offer && <span class={styles.toneOk}> — aktuell</span>}
      </p>
      {offer && (
        <div class={styles.settingsUpdate}>
          <p class={styles.settingsUpdateTitle}>
            Version {offer.version} verfügbar{offer.date ? ` (${offer.date.slice(0, 10)})` : ''}
          </p>
          {offer.body && <p class={styles.settingsNotes}>{offer.body}</p>}
          {percent !== null && <p class="mono">Download {percent} %</p>}
        </div>
      )}
      <div class={styles.settingsButtons}>
        <button type="button" class="btn" disabled={api.busy || installing} onClick={() => void check()}>
          Nach Updates suchen
        </button>
        {offer && (
          <button type="button" class="btn btn-primary" disabled={installing} onClick={() => void install(offer)}>
            Jetzt installieren und neu starten
          </button>
        )}
      </div>
      <p class={styles.settingsSmall}>
        Updates kommen signiert vom PARCELWREN-Server ({UPDATE_HOST}); die Signatur wird vor der Installation geprüft. Beim Start prüft die App
        einmal automatisch.
      </p>
    </SettingsCard>
  );
}
