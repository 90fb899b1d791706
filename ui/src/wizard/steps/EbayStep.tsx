// Step 1: connect the eBay account — sign-in in the browser with a pasted
// code, or on another device through a link; the fields only for sellers
// with an eBay developer keyset of their own.
import { invoke } from '../../ipc';
import { Buttons, CheckList, Choice, Field, StepHeading } from '../parts';
import type { WizardState } from '../use-wizard';
import { canSaveEbayConfig, KEYSET_SECTION } from '../../data/ebay-config';
import { ebayCredentialsCheck } from '../wizard-logic';
import styles from '../wizard.module.css';

const ENVIRONMENTS = [
  ['production', 'Produktion'],
  ['sandbox', 'Sandbox (Entwicklung)'],
] as const;

function LinkBox({ w }: { w: WizardState }) {
  const link = w.link;
  if (!link) return null;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(link.url);
      w.showNotice('Link kopiert.');
    } catch (err) {
      w.showError(err instanceof Error ? err.message : String(err));
    }
  };
  return (
    <div class={styles.wzLinkbox}>
      <img class={styles.wzQr} alt="QR-Code" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(link.svg)}`} />
      <div class={styles.wzLinkboxText}>
        <h3 class={styles.wzSubheading}>Der Kontoinhaber meldet sich auf seinem eigenen Gerät an</h3>
        <p class={styles.wzText}>
          {'QR-Code mit dem Handy scannen oder den Link auf dem eigenen Laptop öffnen, dort bei eBay anmelden und auf „Zustimmen“ klicken. Diese App verbindet sich danach von selbst. Link '}
          {link.valid_minutes}
          {' Minuten gültig.'}
        </p>
        <input
          class={`field ${styles.wzLinkUrl}`}
          type="text"
          readOnly
          aria-label="Anmelde-Link"
          value={link.url}
          onFocus={(e) => e.currentTarget.select()}
        />
        <Buttons>
          <button type="button" class="btn btn-small" onClick={() => void copy()}>
            Link kopieren
          </button>
          <button type="button" class="btn btn-small" onClick={() => w.setLink(null)}>
            Schließen
          </button>
        </Buttons>
      </div>
    </div>
  );
}

function SignInForm({ w }: { w: WizardState }) {
  const { ebay, busy, status } = w;
  const configured = status?.ebay_configured ?? false;
  const code = w.code;

  const save = () =>
    w.act(async () => {
      await w.saveEbay();
      return 'eBay-Zugangsdaten gespeichert.';
    });
  const startAuth = () =>
    w.act(async () => {
      await invoke('ebay_start_auth');
      w.setCode('');
      return 'Anmeldeseite im Browser geöffnet — nach der Zustimmung den angezeigten Code hier einfügen.';
    });
  const authLink = () =>
    w.act(async () => {
      const link = await invoke('ebay_auth_link');
      w.setLink(link);
      w.setCode(null);
    });
  const connect = () =>
    w.act(async () => {
      const reply = await invoke('ebay_connect', { code: (code ?? '').trim() });
      w.setCode(null);
      return `Verbunden: ${reply?.account_name || 'eBay-Konto'}.`;
    });

  return (
    <>
      <p class={styles.wzText}>
        {'Einfach „Bei eBay anmelden“ klicken und im Browser zustimmen — die Anmeldung läuft über den PARCELWREN-Server. Die Felder unter „Erweitert“ braucht nur, wer ein eigenes eBay-Entwickler-Keyset nutzt (Entwickler).'}
      </p>
      <Buttons>
        <button type="button" class="btn btn-primary" disabled={busy} onClick={() => void startAuth()}>
          Bei eBay anmelden …
        </button>
        <button type="button" class="btn" disabled={busy} onClick={() => void authLink()}>
          Anmeldung auf einem anderen Gerät …
        </button>
      </Buttons>
      <LinkBox w={w} />
      {code !== null && (
        <div class={styles.wzCodeRow}>
          <Field
            label="Code"
            placeholder="Code aus dem Browser"
            value={code}
            onInput={w.setCode}
            autocomplete="off"
            onEnter={() => !busy && code.trim() && void connect()}
          />
          <button type="button" class="btn btn-primary" disabled={busy || !code.trim()} onClick={() => void connect()}>
            Verbinden
          </button>
        </div>
      )}
      <details class={styles.wzAdvanced} open={w.keysetOpen} onToggle={(e) => w.setKeysetOpen(e.currentTarget.open)}>
        <summary class={styles.wzAdvancedTitle}>{KEYSET_SECTION}</summary>
        <div class={styles.wzGrid}>
          <Choice label="Umgebung" value={ebay.env} options={ENVIRONMENTS} onChange={(env) => w.setEbay({ env })} />
          <Field
            label="App ID (Client ID)"
            placeholder="App ID (Client ID)"
            value={ebay.clientId}
            onInput={(clientId) => w.setEbay({ clientId })}
          />
          <Field
            label="Cert ID (Client Secret)"
            type="password"
            autocomplete="new-password"
            placeholder={configured ? 'Cert ID hinterlegt — nur zum Ändern' : 'Cert ID (Client Secret)'}
            value={ebay.certId}
            onInput={(certId) => w.setEbay({ certId })}
          />
          <Field label="RuName" placeholder="RuName" value={ebay.ruName} onInput={(ruName) => w.setEbay({ ruName })} />
          <Field
            label="Relay-URL"
            wide
            placeholder="Relay-URL (https://…)"
            value={ebay.relayUrl}
            onInput={(relayUrl) => w.setEbay({ relayUrl })}
          />
        </div>
        <Buttons>
          <button
            type="button"
            class="btn"
            disabled={busy || !canSaveEbayConfig(ebay, w.storedEnv)}
            onClick={() => void save()}
          >
            Speichern
          </button>
        </Buttons>
      </details>
    </>
  );
}

export function EbayStep({ w }: { w: WizardState }) {
  const s = w.status;
  if (!s) return null;
  return (
    <section class={styles.wzStep}>
      <StepHeading>eBay verbinden</StepHeading>
      <CheckList
        items={[
          ebayCredentialsCheck(s),
          {
            ok: s.ebay_connected,
            label: s.ebay_connected ? `Verbunden: ${s.ebay_account ?? ''}` : 'Konto noch nicht verbunden',
          },
        ]}
      />
      {s.mock_enabled && (
        <p class={styles.wzNote}>Entwicklung: Mock-Server ist aktiv, der Abgleich liest lokale Testdaten.</p>
      )}
      {!s.ebay_connected && <SignInForm w={w} />}
    </section>
  );
}
