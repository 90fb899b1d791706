// Packmodus: the pack station. A scanner types the label code and Enter into
// the scan field (or a phone camera sends it as "scan-received"); the backend
// judges the scan, the screen flashes and beeps by the answer, and the open
// buyer's lists update from the shell's reload.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../ipc';
import {
  buyerOrder,
  canFinish,
  finishText as buildFinishText,
  flashDuration,
  itemClasses,
  parseWeight,
  scanFlash,
  SOUND_GAIN,
  SOUNDS,
  type FinishAnswer,
  type Flash,
  type PackGroup,
  type PackItem,
  type ScanAnswer,
} from './packing-logic';
import { EmptyState, SeqChip } from '../components';
import { formatMoney, formatSeq } from '../format';

export interface PackingViewProps {
  groups: readonly PackGroup[];
  /** the chosen session, or null for all sessions */
  sessionId: number | null;
  fullScreen: boolean;
  onToggleFullScreen: () => void;
  /** the shell's reload; resolves when the fresh lists are stored */
  onChange: () => Promise<void>;
}

interface PhoneSession {
  url: string;
  svg: string;
  token_prefix: string;
  valid_hours: number;
}

const SHORTCUT_PREFIX =
  typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform) ? '⌘' : 'Strg+';

// One audio context for the whole page, made at the first sound (browsers
// only allow audio once the page has been used).
let audio: AudioContext | null = null;

function playSound(kind: Flash): void {
  try {
    audio ??= new AudioContext();
    if (audio.state === 'suspended') void audio.resume().catch(() => undefined);
    const t0 = audio.currentTime;
    for (const tone of SOUNDS[kind]) {
      const osc = audio.createOscillator();
      const gain = audio.createGain();
      osc.type = tone.type;
      osc.frequency.value = tone.frequency;
      gain.gain.value = SOUND_GAIN;
      osc.connect(gain);
      gain.connect(audio.destination);
      osc.start(t0 + tone.start);
      osc.stop(t0 + tone.start + tone.duration);
    }
  } catch {
    // A station without audio output still packs.
  }
}

function errorText(err: unknown): string {
  return typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
}

export function PackingView({ groups, sessionId, fullScreen, onToggleFullScreen, onChange }: PackingViewProps) {
  const [openBuyer, setOpenBuyer] = useState<number | null>(null);
  const [scanText, setScanText] = useState('');
  const [lastScan, setLastScan] = useState<ScanAnswer | null>(null);
  // counts the answers, so that the same answer twice still reads as new
  const [scanCount, setScanCount] = useState(0);
  const [flash, setFlash] = useState<Flash | null>(null);
  const [weightText, setWeightText] = useState('');
  const [finishMessage, setFinishMessage] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);
  const [phone, setPhone] = useState<PhoneSession | null>(null);
  const [phoneShown, setPhoneShown] = useState(false);
  const [phoneError, setPhoneError] = useState<string | null>(null);
  const [phoneScans, setPhoneScans] = useState(0);

  const scanField = useRef<HTMLInputElement>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const group = groups.find((g) => g.buyer_id === openBuyer) ?? null;
  // A buyer that is no longer listed (another session chosen) is not open.
  const buyerId = group ? group.buyer_id : null;

  // The scan handlers run outside rendering (Enter, phone events): they read
  // the current buyer and session from here.
  const current = useRef({ buyerId, sessionId, onChange });
  current.current = { buyerId, sessionId, onChange };

  const showFlash = (f: Flash) => {
    if (flashTimer.current) clearTimeout(flashTimer.current);
    setFlash(f);
    flashTimer.current = setTimeout(() => setFlash(null), flashDuration(f));
  };

  const processScan = async (raw: string) => {
    const code = raw.trim();
    if (!code) return;
    const { buyerId: buyer, sessionId: session, onChange: reload } = current.current;
    let answer: ScanAnswer;
    try {
      answer = await invoke<'pack_scan', ScanAnswer>('pack_scan', { sessionId: session, buyerId: buyer, code });
    } catch (err) {
      setLastScan({ status: 'unknown', message: errorText(err), item: null });
      setScanCount((n) => n + 1);
      playSound('error');
      showFlash('error');
      return;
    }
    setLastScan(answer);
    setScanCount((n) => n + 1);
    const f = scanFlash(answer.status);
    if (f === 'ok' && current.current.buyerId === null && answer.item) setOpenBuyer(answer.item.buyer_id);
    // The first sound builds the audio output, which can take a moment:
    // start the flash's clock after it, so the flash is seen in full.
    playSound(f);
    showFlash(f);
    await reload();
  };
  const processScanRef = useRef(processScan);
  processScanRef.current = processScan;

  // Phone scans arrive as events while this view is shown, and only then.
  useEffect(() => {
    let stop: (() => Promise<void>) | null = null;
    let left = false;
    listen<{ code?: string }>('scan-received', (event) => {
      setPhoneScans((n) => n + 1);
      void processScanRef.current(String(event.payload?.code ?? ''));
    })
      .then((unlisten) => {
        if (left) void unlisten();
        else stop = unlisten;
      })
      .catch(() => undefined);
    return () => {
      left = true;
      if (stop) void stop();
    };
  }, []);

  // The scanner types wherever the focus is: keep it on the scan field.
  useEffect(() => {
    scanField.current?.focus();
  }, [buyerId, fullScreen, groups.length === 0]);
  useEffect(() => {
    const timer = setInterval(() => {
      const active = document.activeElement;
      if (!active || active === document.body) scanField.current?.focus();
    }, 1000);
    return () => {
      clearInterval(timer);
      if (flashTimer.current) clearTimeout(flashTimer.current);
    };
  }, []);

  const openPhone = async () => {
    setPhoneError(null);
    setPhoneShown(true);
    if (phone) return;
    try {
      setPhone(await invoke<'scan_session_start', PhoneSession>('scan_session_start'));
    } catch (err) {
      setPhoneError(errorText(err));
    }
  };

  const stopPhone = () => {
    const url = phone?.url;
    setPhoneShown(false);
    setPhone(null);
    setPhoneScans(0);
    if (url !== undefined) void invoke('scan_session_stop', { url }).catch(() => undefined);
  };

  const mark = async (cmd: 'pack_set_packed' | 'pack_set_deferred', itemId: number, on: boolean) => {
    try {
      if (cmd === 'pack_set_packed') await invoke('pack_set_packed', { itemId, packed: on });
      else await invoke('pack_set_deferred', { itemId, deferred: on });
    } catch {
      return; // the lists stay as they were
    }
    await onChange();
  };

  const finish = async () => {
    if (buyerId === null) return;
    setFinishing(true);
    const weight = parseWeight(weightText);
    try {
      const answer = await invoke<'pack_finish', FinishAnswer>('pack_finish', { sessionId, buyerId, weightKg: weight });
      setFinishMessage(buildFinishText(answer, weightText, weight, SHORTCUT_PREFIX));
      setWeightText('');
      await onChange();
    } catch (err) {
      setFinishMessage(errorText(err));
    } finally {
      setFinishing(false);
    }
  };

  if (groups.length === 0) {
    return (
      <EmptyState
        title="Nichts zu packen"
        hint="In dieser Session gibt es keine Verkäufe. Session wechseln oder Testdaten anlegen."
      />
    );
  }

  const classes = group ? itemClasses(group.items) : null;
  const finishEnabled = canFinish(group ? group.items : null, finishing);

  return (
    <div class={`packing${fullScreen ? ' is-fullscreen' : ''}${flash ? ` flash-${flash}` : ''}`} data-flash={flash ?? ''}>
      <aside class="pack-buyers">
        <div class="pack-buyers-head">
          <h2 class="pack-heading">Kunden · offen zuerst</h2>
          <button
            type="button"
            class="btn btn-small"
            title={fullScreen ? 'Vollbild verlassen (Esc)' : 'Vollbild für den Packtisch'}
            onClick={onToggleFullScreen}
          >
            {fullScreen ? 'Vollbild aus' : 'Vollbild'}
          </button>
        </div>
        <div class="pack-buyer-list">
          {buyerOrder(groups).map((g) => {
            const packed = g.items.filter((i) => i.packed_at).length;
            const done = g.items.length > 0 && packed === g.items.length;
            return (
              <button
                key={g.buyer_id}
                type="button"
                class={g.buyer_id === buyerId ? 'pack-buyer is-open' : 'pack-buyer'}
                data-buyer={g.username}
                onClick={() => {
                  setOpenBuyer(g.buyer_id);
                  setLastScan(null);
                }}
              >
                <span class="pack-buyer-line">
                  <span class="pack-buyer-name mono">{g.username}</span>
                  {done ? (
                    <span class="pack-buyer-count is-done">✓</span>
                  ) : (
                    <span class="pack-buyer-count mono">
                      {packed}/{g.items.length}
                    </span>
                  )}
                </span>
                {g.full_name && <span class="pack-buyer-full">{g.full_name}</span>}
              </button>
            );
          })}
        </div>
      </aside>

      <section class="pack-main">
        <div class="pack-scan-row">
          <input
            ref={scanField}
            class="pack-scan-field mono"
            type="text"
            autocomplete="off"
            spellcheck={false}
            aria-label="Scan"
            placeholder={
              buyerId === null
                ? 'Ersten Artikel scannen — der Kunde öffnet sich automatisch'
                : 'Scannen oder #Laufnummer + Enter'
            }
            value={scanText}
            onInput={(e) => setScanText(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                const text = e.currentTarget.value;
                setScanText('');
                e.currentTarget.value = '';
                void processScan(text);
              }
            }}
          />
          <span class="pack-ready">
            <span class="dot dot-ok" aria-hidden="true" />
            Scanner bereit
          </span>
          <button
            type="button"
            class={phone ? 'btn pack-phone-button is-connected' : 'btn pack-phone-button'}
            title="Etiketten mit der Handykamera scannen"
            onClick={() => (phoneShown ? setPhoneShown(false) : void openPhone())}
          >
            {phone ? `Handy verbunden · ${phoneScans}` : 'Handy-Scan'}
          </button>
        </div>

        {phoneShown && (
          <div class="pack-phone">
            {phone ? (
              <img
                class="pack-phone-qr"
                alt="QR-Code"
                src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(phone.svg)}`}
              />
            ) : (
              <div class="pack-phone-qr pack-phone-wait">{phoneError ? '—' : 'Sitzung wird angelegt …'}</div>
            )}
            <div class="pack-phone-text">
              <h3 class="pack-heading">Mit dem Handy scannen</h3>
              {phoneError ? (
                <p class="pack-phone-error">⚠ {phoneError}</p>
              ) : (
                <ol class="pack-phone-steps">
                  <li>Diesen QR-Code mit der Kamera-App des Handys scannen und den Link öffnen.</li>
                  <li>Kamera-Zugriff erlauben. Es braucht keine App-Installation.</li>
                  <li>
                    Etiketten vor die Handykamera halten — jeder Treffer landet hier am Packtisch wie ein Scanner-Scan.
                  </li>
                </ol>
              )}
              {phone && (
                <p class="pack-phone-session">
                  Sitzung {phone.token_prefix}… · gültig {phone.valid_hours} h · mehrere Handys gleichzeitig möglich
                </p>
              )}
              <div class="pack-phone-buttons">
                <button type="button" class="btn btn-small" onClick={() => setPhoneShown(false)}>
                  Ausblenden
                </button>
                {phone && (
                  <button type="button" class="btn btn-small" onClick={stopPhone}>
                    Sitzung beenden
                  </button>
                )}
                {phoneError && (
                  <button type="button" class="btn btn-small" onClick={() => void openPhone()}>
                    Erneut versuchen
                  </button>
                )}
              </div>
            </div>
          </div>
        )}

        {lastScan && (
          <div class={`pack-last-scan is-${scanFlash(lastScan.status)}`} data-status={lastScan.status}
            data-seq={scanCount}
            role="status"
          >
            {scanFlash(lastScan.status) === 'error' && <span class="pack-last-scan-x">✕</span>}
            <span class="pack-last-scan-msg">{lastScan.message}</span>
          </div>
        )}

        {finishMessage && (
          <div class="pack-finish-text" role="status">
            <span class="bar-text">{finishMessage}</span>
            <button type="button" class="bar-close" aria-label="Schließen" onClick={() => setFinishMessage(null)}>
              ✕
            </button>
          </div>
        )}

        {group && classes ? (
          <BuyerPanel group={group} classes={classes} mark={mark} />
        ) : (
          <EmptyState
            title="Kunde wählen"
            hint="Links einen Kunden anklicken — oder einfach das erste Etikett scannen, dann öffnet sich der Kunde von selbst."
          />
        )}

        {group && (
          <div class="pack-weight-row">
            <label class="pack-weight-label" for="pack-weight">
              Gewicht
            </label>
            <input
              id="pack-weight"
              class="pack-weight-field mono"
              type="text"
              inputMode="decimal"
              autocomplete="off"
              placeholder="z. B. 1,25"
              value={weightText}
              onInput={(e) => setWeightText(e.currentTarget.value)}
            />
            <span class="pack-weight-unit">kg</span>
            <button
              type="button"
              class="btn btn-primary pack-finish"
              disabled={!finishEnabled}
              title={
                finishEnabled
                  ? 'Gepackte Positionen zu einer Sendung zusammenfassen'
                  : 'Erst alle offenen Positionen packen oder zurückstellen'
              }
              onClick={() => void finish()}
            >
              Fertig gepackt → Sendung anlegen
            </button>
          </div>
        )}
      </section>
    </div>
  );
}

function BuyerPanel({
  group,
  classes,
  mark,
}: {
  group: PackGroup;
  classes: { open: PackItem[]; deferred: PackItem[]; packed: PackItem[] };
  mark: (cmd: 'pack_set_packed' | 'pack_set_deferred', itemId: number, on: boolean) => Promise<void>;
}) {
  const total = group.items.length;
  const packed = classes.packed.length;
  const foreign = group.country_code && group.country_code !== 'DE' ? group.country_code : null;
  return (
    <div class="pack-buyer-panel">
      <div class="pack-head">
        <div class="pack-head-who">
          <div class="pack-head-name mono">{group.username}</div>
          <div class="pack-head-sub">
            {group.full_name}
            {group.city && ` · ${group.city}`}
            {foreign && ` · ${foreign}`}
          </div>
        </div>
        <div class="pack-head-count">
          <div class="pack-head-figures">
            <span class="pack-head-packed">{packed}</span> <span class="pack-head-of">von</span>{' '}
            <span class="pack-head-total">{total}</span>
          </div>
          <div class="pack-head-label">
            gepackt{classes.deferred.length > 0 && ` · ${classes.deferred.length} zurückgestellt`}
          </div>
        </div>
      </div>
      <div class="pack-progress" aria-hidden="true">
        <div class="pack-progress-bar" style={{ width: `${total ? (100 * packed) / total : 0}%` }} />
      </div>

      <div class="pack-lists">
        {classes.open.length > 0 ? (
          <ul class="pack-open">
            {classes.open.map((i) => (
              <li key={i.id} class="pack-open-item" data-item={i.id}>
                <SeqChip n={i.sequence_no} size="lg" />
                <div class="pack-open-text">
                  <div class="pack-open-title">{i.title}</div>
                  <div class="pack-open-meta">
                    {i.storage_slot && <span class="mono">{i.storage_slot}</span>}
                    <span>{formatMoney(i.unit_price, group.currency)}</span>
                  </div>
                </div>
                <div class="pack-open-buttons">
                  <button
                    type="button"
                    class="btn btn-ok"
                    title="Ohne Scanner abhaken"
                    onClick={() => void mark('pack_set_packed', i.id, true)}
                  >
                    Abhaken
                  </button>
                  <button
                    type="button"
                    class="btn"
                    title="Kommt später — bleibt offen, geht nicht in diese Sendung"
                    onClick={() => void mark('pack_set_deferred', i.id, true)}
                  >
                    Zurückstellen
                  </button>
                </div>
              </li>
            ))}
          </ul>
        ) : (
          <div class="pack-all-done">Alles gepackt ✓</div>
        )}

        {classes.deferred.length > 0 && (
          <div class="pack-section pack-deferred">
            <h3 class="pack-section-title">Zurückgestellt</h3>
            <ul>
              {classes.deferred.map((i) => (
                <li key={i.id} class="pack-row" data-item={i.id}>
                  <SeqChip n={i.sequence_no} />
                  <span class="pack-row-title">{i.title}</span>
                  <button type="button" class="btn btn-small" onClick={() => void mark('pack_set_deferred', i.id, false)}>
                    Zurückholen
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}

        {classes.packed.length > 0 && (
          <div class="pack-section pack-packed">
            <h3 class="pack-section-title">Gepackt</h3>
            <ul>
              {classes.packed.map((i) => (
                <li key={i.id} class="pack-row" data-item={i.id}>
                  <span class="pack-row-tick">✓</span>
                  <span class="pack-row-seq mono">{formatSeq(i.sequence_no)}</span>
                  <span class="pack-row-title">{i.title}</span>
                  {i.shipment_id != null ? (
                    <span class="pack-row-shipment mono">Sendung #{i.shipment_id}</span>
                  ) : (
                    <button
                      type="button"
                      class="btn btn-small"
                      onClick={() => void mark('pack_set_packed', i.id, false)}
                    >
                      Rückgängig
                    </button>
                  )}
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
    </div>
  );
}
