// The settings dialog: a modal box over the page with the categories on the
// left and the current category's cards on the right, one success notice and
// one error bar, a busy flag that the cards share, and the data they show,
// loaded afresh each time the dialog opens. Nothing survives its closing.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import logoUrl from '../assets/logo_full.svg';
import type { FieldChecks } from '../forms/NumberField';
import { emit, errorText, invoke, listen, type Unlisten } from '../ipc';
import { CartonsCard } from './CartonsCard';
import type { DialogApi, DialogData, RunOptions } from './dialog-api';
import { DocumentsCard } from './DocumentsCard';
import { EbayAccountCard } from './EbayAccountCard';
import { HelpCard } from './HelpCard';
import { MockCard } from './MockCard';
import { PrinterCard } from './PrinterCard';
import { SendcloudCard } from './SendcloudCard';
import { SenderCard } from './SenderCard';
import { CATEGORIES, pickCategory, type CategoryId } from './settings-logic';
import { SupportCard } from './SupportCard';
import { SyncCard } from './SyncCard';
import { TestDataCard } from './TestDataCard';
import { UpdatesCard } from './UpdatesCard';
import { onboardingRequest } from '../shell/shell-logic';
import { EBAY_CONNECTED_NOTICE } from './notices';
import styles from './settings.module.css';



/** The cards of each category, top to bottom. */
const CARDS: Record<CategoryId, ((props: { api: DialogApi }) => ComponentChildren)[]> = {
  ebay: [EbayAccountCard, SyncCard],
  drucker: [PrinterCard],
  versand: [SendcloudCard, SenderCard, CartonsCard],
  belege: [DocumentsCard],
  system: [UpdatesCard, SupportCard, HelpCard],
  entwickler: [MockCard, TestDataCard],
};

export function SettingsDialog({
  category,
  onClose,
  onChanged,
}: {
  category: string;
  onClose: () => void;
  onChanged: () => void;
}) {
  const [current, setCurrent] = useState<CategoryId>(() => pickCategory(category).id);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [data, setData] = useState<DialogData>({});
  // The eBay card hears the connection events through this counter.
  const [connectedAt, setConnectedAt] = useState(0);
  const closeButton = useRef<HTMLButtonElement>(null);

  const put = useCallback(<K extends keyof DialogData>(key: K, value: DialogData[K]) => {
    setData((d) => ({ ...d, [key]: value }));
  }, []);

  const notify = useCallback((text: string) => {
    setError(null);
    setNotice(text);
  }, []);
  const fail = useCallback((text: string) => {
    setNotice(null);
    setError(text);
    void invoke('log_frontend', { level: 'error', message: text });
  }, []);

  const confirmFields = useCallback((checks: FieldChecks) => {
    if (checks.confirm()) return true;
    setNotice(null);
    setError(null);
    return false;
  }, []);

  const refreshEbay = useCallback(async () => {
    try {
      put('ebay', await invoke('ebay_get_status'));
    } catch {
      // a card whose data did not arrive keeps what it shows
    }
  }, [put]);

  const run = useCallback(
    async (op: () => Promise<string | void | null | undefined>, options: RunOptions = {}) => {
      if (options.busy) setBusy(true);
      try {
        const text = await op();
        if (text) notify(text);
        return true;
      } catch (err) {
        fail(errorText(err));
        return false;
      } finally {
        if (options.busy) setBusy(false);
      }
    },
    [notify, fail],
  );

  // Opening: every load at once, each filling its own part; failures are silent.
  useEffect(() => {
    const load = <K extends keyof DialogData>(key: K, call: () => Promise<DialogData[K]>, fallback?: DialogData[K]) =>
      call().then(
        (value) => put(key, value),
        () => {
          if (fallback !== undefined) put(key, fallback);
        },
      );
    void load('sendcloud', () => invoke('sendcloud_get_status'));
    void load('sender', () => invoke('get_sender_address'));
    void load('documents', () => invoke('get_document_settings'));
    void load('sync', () => invoke('get_sync_settings'));
    void load('cartons', () => invoke('list_package_sizes'));
    void load('print', () => invoke('get_print_settings'));
    void load('queue', () => invoke('print_queue_stats'));
    void load('version', () => invoke<string>('plugin:app|version'));
    void load('printers', () => invoke('list_printers'), []);
    void load('printerInfos', () => invoke('list_printer_infos'), []);
    void refreshEbay();
  }, [put, refreshEbay]);

  // The connection events of a sign-in that finished elsewhere.
  useEffect(() => {
    const subs: Promise<Unlisten | null>[] = [
      listen('ebay-connected', () => {
        setConnectedAt((n) => n + 1);
        notify(EBAY_CONNECTED_NOTICE);
        void refreshEbay();
        onChanged();
      }),
      listen<unknown>('ebay-connect-failed', (e) => fail(typeof e.payload === 'string' ? e.payload : errorText(e.payload))),
    ].map((p) => p.catch(() => null));
    return () => {
      for (const p of subs) void p.then((stop) => stop?.());
    };
  }, [notify, fail, refreshEbay, onChanged]);

  useEffect(() => {
    closeButton.current?.focus();
  }, []);

  const choose = (id: CategoryId) => {
    setCurrent(id);
    setNotice(null);
    setError(null);
  };

  const api: DialogApi = useMemo(
    () => ({ data, put, busy, run, notify, fail, confirmFields, changed: onChanged, refreshEbay, ebayConnected: connectedAt }),
    [data, put, busy, run, notify, fail, confirmFields, onChanged, refreshEbay, connectedAt],
  );

  const shown = pickCategory(current);

  return (
    <div class="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class={styles.settings} role="dialog" aria-modal="true" aria-label="Einstellungen" data-category={current}>
        <div class={styles.settingsHead}>
          <img class={styles.settingsLogo} src={logoUrl} alt="PARCELWREN" draggable={false} />
          <h2 class={styles.settingsTitle}>Einstellungen</h2>
          <button
            ref={closeButton}
            type="button"
            class="btn btn-icon"
            title="Schließen (Esc)"
            aria-label="Einstellungen schließen"
            onClick={onClose}
          >
            ✕
          </button>
        </div>
        <div class={styles.settingsBody}>
          <nav class={styles.settingsNav} aria-label="Kategorien">
            {CATEGORIES.map((c) => (
              <button
                key={c.id}
                type="button"
                class={`${styles.settingsCat}${c.id === current ? ' is-current' : ''}${c.id === 'entwickler' ? ' is-apart' : ''}`}
                aria-current={c.id === current ? 'page' : undefined}
                data-category={c.id}
                onClick={() => choose(c.id)}
              >
                <span class={styles.settingsCatSign} aria-hidden="true">
                  {c.sign}
                </span>
                <span class={styles.settingsCatText}>
                  <span class={styles.settingsCatLabel}>{c.label}</span>
                  <span class={styles.settingsCatHint}>{c.hint}</span>
                </span>
              </button>
            ))}
            <div class={styles.settingsWizard}>
              <button type="button" class="btn" onClick={() => void emit('open-onboarding', onboardingRequest()).catch(() => {})}>
                Einrichtungsassistent
              </button>
              <p class={styles.settingsSmall}>Schritt für Schritt: eBay, Drucker, Sendcloud, Absender, Belege.</p>
            </div>
          </nav>
          <section class={styles.settingsMain} aria-labelledby="settings-heading">
            <div>
              <h3 id="settings-heading" class={styles.settingsHeading}>
                {shown.label}
              </h3>
              <p class={styles.settingsHint}>{shown.hint}</p>
            </div>
            {notice && (
              <div class="bar bar-notice" role="status">
                <span class="bar-text">{notice}</span>
                <button type="button" class="bar-close" aria-label="Meldung schließen" onClick={() => setNotice(null)}>
                  ✕
                </button>
              </div>
            )}
            {error && (
              <div class="bar bar-error" role="alert">
                <span aria-hidden="true">⚠</span>
                <span class="bar-text">{error}</span>
                <button type="button" class="bar-close" aria-label="Meldung schließen" onClick={() => setError(null)}>
                  ✕
                </button>
              </div>
            )}
            <div class={styles.settingsCards}>
              {CATEGORIES.map((c) => (
                // Every category stays drawn, so typed input survives a change of category.
                <div key={c.id} class={styles.settingsCategory} data-category={c.id} hidden={c.id !== current}>
                  {CARDS[c.id].map((Card, i) => (
                    <Card key={`${c.id}-${i}`} api={api} />
                  ))}
                </div>
              ))}
            </div>
          </section>
        </div>
      </div>
    </div>
  );
}
