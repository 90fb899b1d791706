// Card "Abgleich & Push": how the program learns of new sales (polling, push
// through the relay, batch, manual), the polling intervals, the operator
// token (stored in the credential store, never shown again), the push test
// and the state of the push connection.
import { useEffect, useState } from 'preact/hooks';
import { formatDateTime } from '../format';
import { invoke } from '../ipc';
import type { SyncSettingsInput } from './settings-records';
import { LoadingCard, SettingsCard } from './Card';
import type { CardProps } from './dialog-api';
import { pushStateText, relayInfoText } from './settings-logic';
import { CheckedForm, NumberField, useFieldChecks } from '../forms/NumberField';
import { NUMBER_RULES, numberValue } from '../forms/numbers';
import styles from './settings.module.css';

type Trigger = SyncSettingsInput['trigger_mode'];

const TRIGGERS: readonly [Trigger, string][] = [
  ['poll', 'Polling — getOrders im Intervall'],
  ['push', 'Push — Relay (SSE) + Polling als Sicherheitsnetz'],
  ['batch', 'Batch — sammeln, gesammelt drucken'],
  ['manual', 'Manuell — nur auf Knopfdruck'],
];

/** Re-read of the settings after a push test, once the test event had time to arrive. */
const AFTER_TEST_MS = 1500;
/** The push state's colour: its tone as the stylesheet names it. */
const PUSH_TONES = { ok: styles.toneOk, warn: styles.toneWarn } as const;

export function SyncCard({ api }: CardProps) {
  const sync = api.data.sync;
  const [trigger, setTrigger] = useState<Trigger>('poll');
  const [active, setActive] = useState('');
  const [idle, setIdle] = useState('');
  const [token, setToken] = useState('');
  const checks = useFieldChecks();

  // Saved or reloaded settings fill the form again.
  useEffect(() => {
    if (!sync) return;
    setTrigger(sync.trigger_mode);
    setActive(String(sync.interval_active_secs));
    setIdle(String(sync.interval_idle_secs));
  }, [sync]);

  if (!sync) {
    return <LoadingCard title="Abgleich & Push" text="Abgleich-Einstellungen werden geladen …" />;
  }

  const save = () => {
    if (!api.confirmFields(checks)) return;
    return api.run(async () => {
      const settings: SyncSettingsInput = {
        trigger_mode: trigger,
        interval_active_secs: numberValue(active, NUMBER_RULES.intervalActive) ?? 0,
        interval_idle_secs: numberValue(idle, NUMBER_RULES.intervalIdle) ?? 0,
      };
      if (token.trim() !== '') settings.relay_token = token;
      const saved = await invoke('save_sync_settings', { settings });
      api.put('sync', saved);
      setToken('');
      return saved.trigger_mode === 'push' ? 'Gespeichert — Push verbindet sich jetzt mit dem Relay.' : 'Abgleich-Einstellungen gespeichert.';
    });
  };

  const test = () =>
    api.run(
      async () => {
        api.notify(await invoke('push_test'));
        await new Promise((resolve) => setTimeout(resolve, AFTER_TEST_MS));
        try {
          api.put('sync', await invoke('get_sync_settings'));
        } catch {
          // the test's own answer is what counts
        }
      },
      { busy: true },
    );

  const push = pushStateText(sync);
  return (
    <SettingsCard title="Abgleich & Push">
      <CheckedForm checks={checks}>
      <p class={styles.settingsText}>
        Wie die App von neuen Verkäufen erfährt. <b>Push</b> hält eine Verbindung zum Relay ({sync.relay_url ?? 'Relay-URL fehlt'}) und
        lädt bei jeder eBay-Benachrichtigung sofort nach — Polling läuft dann nur noch gedrosselt als Sicherheitsnetz. Die Latenz beider
        Wege siehst du unter Auswertung.
      </p>
      <div class={styles.settingsForm}>
        <label for="sync-trigger">Auslöser</label>
        <select id="sync-trigger" class="field" value={trigger} onChange={(e) => setTrigger(e.currentTarget.value as Trigger)}>
          {TRIGGERS.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
        <label for="sync-active">Intervall aktiv (s, während einer Session)</label>
        <NumberField id="sync-active" class={styles.settingsNumber} text={active} onText={setActive} rule={NUMBER_RULES.intervalActive} />
        <label for="sync-idle">Intervall Ruhe (s, sonst / Push-Sicherheitsnetz)</label>
        <NumberField id="sync-idle" class={styles.settingsNumber} text={idle} onText={setIdle} rule={NUMBER_RULES.intervalIdle} />
      </div>
      <p class={styles.settingsInfo}>{relayInfoText(sync)}</p>
      <div class={styles.settingsForm}>
        <label for="sync-token">
          Betreiber-Token (nur für den Betrieb des Servers, Kunden lassen das Feld leer{sync.relay_token_stored ? ' — hinterlegt' : ''})
        </label>
        <input
          id="sync-token"
          class="field"
          type="password"
          autocomplete="off"
          placeholder={sync.relay_token_stored ? '••••••••' : 'admin_token'}
          value={token}
          onInput={(e) => setToken(e.currentTarget.value)}
        />
      </div>
      <div class={styles.settingsButtons}>
        <button type="button" class="btn btn-primary" onClick={() => void save()}>
          Speichern
        </button>
        <button
          type="button"
          class="btn"
          title="Testereignis über den Relay schicken"
          disabled={api.busy || trigger !== 'push'}
          onClick={() => void test()}
        >
          Push testen
        </button>
      </div>
      <p class={styles.settingsSmall}>
        Push: <span class={push.tone ? PUSH_TONES[push.tone] : undefined}>{push.text}</span>
        {sync.push_last_event_at && (
          <>
            {' · letztes Ereignis '}
            <span class="mono">{formatDateTime(sync.push_last_event_at)}</span>
          </>
        )}
      </p>
      </CheckedForm>
    </SettingsCard>
  );
}
