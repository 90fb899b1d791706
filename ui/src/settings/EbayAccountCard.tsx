// Card "eBay-Konto": connects the eBay account (sign-in in the browser with a
// pasted code, or on another device through a link and QR code), shows the
// connection, starts a sync or disconnects. A Cert ID typed here goes to the
// credential store and is never shown again.
import { useEffect, useState } from 'preact/hooks';
import { useConfirm } from '../components';
import { formatDateTime } from '../format';
import { invoke } from '../ipc';
import { canSaveEbayConfig, DEFAULT_EBAY_ENV, ebayConfigArgs, KEYSET_SECTION, keysetInUse } from '../data/ebay-config';
import type { SignInLink } from './settings-records';
import { LoadingCard, SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import { syncNow } from './ebay-actions';
import { EBAY_CONNECTED_NOTICE } from './notices';
import styles from './settings.module.css';

const HELP =
  'Normalfall: direkt „Bei eBay anmelden“ klicken — die Anmeldung läuft über den PARCELWREN-Server, du brauchst keine Entwickler-Zugangsdaten. Die Felder unter „Erweitert“ sind nur für ein eigenes eBay-Keyset (Entwickler); eine Cert ID wandert in den Schlüsselbund, nie in die Datenbank.';
const LINK_TEXT =
  'QR-Code mit dem Handy scannen oder den Link auf dem eigenen Laptop öffnen, dort bei eBay anmelden und auf „Zustimmen“ klicken. Diese App verbindet sich danach von selbst — hier muss niemand ein Passwort eingeben. Link ';

export function EbayAccountCard({ api }: CardProps) {
  const confirm = useConfirm();
  const status = api.data.ebay;
  const [env, setEnv] = useState(DEFAULT_EBAY_ENV);
  const [clientId, setClientId] = useState('');
  const [certId, setCertId] = useState('');
  const [ruName, setRuName] = useState('');
  const [relay, setRelay] = useState('');
  const [codeShown, setCodeShown] = useState(false);
  const [code, setCode] = useState('');
  const [link, setLink] = useState<SignInLink | null>(null);
  // Closed for a seller; open while a developer's own set-up is stored.
  const [keysetOpen, setKeysetOpen] = useState<boolean | null>(null);

  // Every status that arrives fills the fields again (the Cert ID never).
  useEffect(() => {
    if (!status) return;
    setEnv(status.env);
    setClientId(status.client_id ?? '');
    setRuName(status.ru_name ?? '');
    setRelay(status.relay_url ?? '');
    setKeysetOpen((open) => open ?? keysetInUse(status));
  }, [status]);

  // A sign-in finished elsewhere: the link and the code field have served.
  useEffect(() => {
    if (api.ebayConnected === 0) return;
    setLink(null);
    setCodeShown(false);
    setCode('');
  }, [api.ebayConnected]);

  if (!status) {
    return <LoadingCard title="eBay-Konto" text="eBay-Status wird geladen …" />;
  }

  if (status.connected) {
    return (
      <SettingsCard title="eBay-Konto">
        <p class={styles.toneOk}>
          Verbunden: {status.account_name ?? ''} ({status.marketplace})
        </p>
        <p>
          Letzter Abgleich: {status.last_sync_at ? <span class="mono">{formatDateTime(status.last_sync_at)}</span> : 'noch keiner'}
        </p>
        <div class={styles.settingsButtons}>
          <button type="button" class="btn btn-primary" disabled={api.busy} onClick={() => void syncNow(api)}>
            Jetzt synchronisieren
          </button>
          <button
            type="button"
            class="btn"
            disabled={api.busy}
            onClick={async () => {
              const yes = await confirm({
                title: `eBay-Konto${status.account_name ? ` „${status.account_name}“` : ''} trennen?`,
                text: 'Die Anmeldung bei eBay wird gelöscht: keine neuen Verkäufe und keine Tracking-Meldungen mehr, bis das Konto wieder verbunden ist.',
                confirmLabel: 'Trennen',
              });
              if (!yes) return;
              void api.run(async () => {
                await invoke('ebay_disconnect');
                void api.refreshEbay();
                return 'eBay-Konto getrennt.';
              });
            }}
          >
            Trennen
          </button>
        </div>
      </SettingsCard>
    );
  }

  const form = { env, clientId, certId, ruName, relayUrl: relay };
  const saveConfig = () =>
    api.run(async () => {
      await invoke('ebay_save_config', ebayConfigArgs(form));
      setCertId('');
      void api.refreshEbay();
      return 'eBay-Konfiguration gespeichert.';
    });

  const startAuth = () =>
    api.run(async () => {
      await invoke('ebay_start_auth');
      setCodeShown(true);
      return 'Anmeldeseite im Browser geöffnet. Nach der Zustimmung den angezeigten Code unten einfügen (5 Minuten gültig).';
    });

  const askLink = () =>
    api.run(async () => {
      const reply = await invoke('ebay_auth_link');
      setLink(reply);
      setCodeShown(false);
    });

  const connect = () =>
    api.run(
      async () => {
        await invoke('ebay_connect', { code });
        setCode('');
        setCodeShown(false);
        void api.refreshEbay();
        api.changed();
        return EBAY_CONNECTED_NOTICE;
      },
      { busy: true },
    );

  const copyLink = (url: string) =>
    api.run(async () => {
      await navigator.clipboard.writeText(url);
      return 'Link kopiert — z. B. per WhatsApp an den Kontoinhaber schicken.';
    });

  return (
    <SettingsCard title="eBay-Konto">
      <p class={styles.settingsText}>{HELP}</p>
      <div class={styles.settingsButtons}>
        <button type="button" class="btn btn-primary" disabled={api.busy} onClick={() => void startAuth()}>
          Bei eBay anmelden …
        </button>
        <button
          type="button"
          class="btn"
          disabled={api.busy}
          title="Der Kontoinhaber meldet sich auf seinem eigenen Gerät an — kein Passwort auf diesem Rechner"
          onClick={() => void askLink()}
        >
          Anmeldung auf einem anderen Gerät …
        </button>
      </div>
      {link && (
        <div class={styles.settingsLinkBox}>
          <img class={styles.settingsQr} alt="QR-Code der Anmeldung" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(link.svg)}`} />
          <div class={styles.settingsLinkText}>
            <h5 class={styles.settingsSubhead}>Der Kontoinhaber meldet sich auf seinem eigenen Gerät an</h5>
            <p class={styles.settingsText}>
              {LINK_TEXT}
              {link.valid_minutes} Minuten gültig.
            </p>
            <input
              class={`field ${styles.settingsLinkUrl}`}
              readOnly
              aria-label="Anmeldelink"
              value={link.url}
              onFocus={(e) => e.currentTarget.select()}
            />
            <div class={styles.settingsButtons}>
              <button type="button" class="btn btn-small" onClick={() => void copyLink(link.url)}>
                Link kopieren
              </button>
              <button type="button" class="btn btn-small" onClick={() => setLink(null)}>
                Schließen
              </button>
            </div>
          </div>
        </div>
      )}
      {codeShown && (
        <div class={styles.settingsRow}>
          <input
            class={`field ${styles.settingsGrow}`}
            aria-label="Code"
            placeholder="Code aus dem Browser-Fenster"
            value={code}
            onInput={(e) => setCode(e.currentTarget.value)}
          />
          <button type="button" class="btn btn-primary" disabled={api.busy || code.trim() === ''} onClick={() => void connect()}>
            Verbinden
          </button>
        </div>
      )}
      <details
        class={styles.settingsAdvanced}
        open={keysetOpen ?? false}
        onToggle={(e) => setKeysetOpen(e.currentTarget.open)}
      >
        <summary class={styles.settingsAdvancedTitle}>{KEYSET_SECTION}</summary>
        <div class={styles.settingsGrid}>
          <select class="field" aria-label="Umgebung" value={env} onChange={(e) => setEnv(e.currentTarget.value)}>
            <option value="production">Produktion</option>
            <option value="sandbox">Sandbox (Entwicklung)</option>
          </select>
          <input
            class="field"
            aria-label="App ID"
            placeholder="App ID (Client ID) — optional, Standard: PARCELWREN"
            value={clientId}
            onInput={(e) => setClientId(e.currentTarget.value)}
          />
          <input
            class={`field ${styles.settingsSpan}`}
            type="password"
            autocomplete="off"
            aria-label="Cert ID"
            placeholder={
              status.cert_stored
                ? 'Cert ID ist im Schlüsselbund hinterlegt — nur zum Ändern ausfüllen'
                : 'Cert ID (Client Secret) — optional, sonst Anmeldung über den Server'
            }
            value={certId}
            onInput={(e) => setCertId(e.currentTarget.value)}
          />
          <input
            class="field"
            aria-label="RuName"
            placeholder="RuName — optional, Standard: PARCELWREN"
            value={ruName}
            onInput={(e) => setRuName(e.currentTarget.value)}
          />
          <input
            class="field"
            aria-label="Relay-URL"
            placeholder="Relay-URL (https://…)"
            value={relay}
            onInput={(e) => setRelay(e.currentTarget.value)}
          />
        </div>
        <div class={styles.settingsButtons}>
          <button
            type="button"
            class="btn"
            disabled={api.busy || !canSaveEbayConfig(form, status.env)}
            onClick={() => void saveConfig()}
          >
            Konfiguration speichern
          </button>
        </div>
      </details>
    </SettingsCard>
  );
}
