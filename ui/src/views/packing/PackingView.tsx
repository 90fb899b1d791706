// Packmodus: the pack station. A scanner types the label code and Enter
// (caught wherever the focus is, see use-scanner.ts), or a phone camera
// sends it as "scan-received"; the backend judges the scan, the screen
// flashes and beeps by the answer, and the item's row, the counter and the
// answer change in the same frame. The view loads the buyer groups itself;
// the backend's answers are applied to them at once and confirmed by the
// next reload.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { EmptyState, questionClosed } from '../../components';
import { useCommand } from '../../data/use-command';
import { NUMBER_RULES, numberValue } from '../../forms/numbers';
import { SHORTCUT_PREFIX } from '../../format';
import { errorText, invoke, listen, type ConnectionState } from '../../ipc';
import type { SessionArg } from '../../records';
import type { PhoneSession } from './packing-records';
import { BuyerList } from './BuyerList';
import { BuyerPanel, type MarkItem } from './BuyerPanel';
import { FinishBar } from './FinishBar';
import {
  answerFlash,
  applyFinish,
  applyMark,
  applyScan,
  buyerOpenedBy,
  buyerOrder,
  canFinish,
  finishText as buildFinishText,
  flashDuration,
  judgeRescan,
  nextOpenBuyer,
  type Flash,
  type HeldScan,
  type ScanAnswer,
} from './packing-logic';
import { PhonePanel } from './PhonePanel';
import { ScanRow } from './ScanRow';
import { playSound } from './sounds';
import { useScanner } from './use-scanner';
import styles from './packing.module.css';

export interface PackingViewProps {
  /** the chosen session, or null for all sessions */
  sessionId: SessionArg;
  fullScreen: boolean;
  onToggleFullScreen: () => void;
  /** true while something covers the station (a dialog, a question): scans cannot reach it */
  scannerBlocked: boolean;
  /** whether the program answers: while it does not, scans wait and say so */
  program: ConnectionState;
  /** tells every shown view that data changed */
  onChanged: () => void;
}

/** A scan without an answer this long says that it is being processed. */
const SCAN_PENDING_AFTER_MS = 250;

export function PackingView({ sessionId, fullScreen, onToggleFullScreen, scannerBlocked, program, onChanged }: PackingViewProps) {
  const loaded = useCommand('list_customer_groups', { sessionId }, ['orders', 'change']);
  const groups = loaded.data;
  const [openBuyer, setOpenBuyer] = useState<number | null>(null);
  const [lastScan, setLastScan] = useState<ScanAnswer | null>(null);
  // counts the answers, so that the same answer twice still reads as new
  const [scanCount, setScanCount] = useState(0);
  // a scan whose answer is late (a busy or hanging program): said until the answer comes
  const [scanWaiting, setScanWaiting] = useState(false);
  const [flash, setFlash] = useState<Flash | null>(null);
  const [weightText, setWeightText] = useState('');
  const [finishMessage, setFinishMessage] = useState<string | null>(null);
  /** the buyer whose finish the finish text reports (null: the text is an error) */
  const [finishedBuyer, setFinishedBuyer] = useState<number | null>(null);
  const [finishing, setFinishing] = useState(false);
  const [phone, setPhone] = useState<PhoneSession | null>(null);
  const [phoneShown, setPhoneShown] = useState(false);
  const [phoneError, setPhoneError] = useState<string | null>(null);
  const [phoneScans, setPhoneScans] = useState(0);

  const scanField = useRef<HTMLInputElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const group = groups?.find((g) => g.buyer_id === openBuyer) ?? null;
  // A buyer that is no longer listed (another session chosen) is not open.
  const buyerId = group ? group.buyer_id : null;
  const buyers = useMemo(() => (groups ? buyerOrder(groups) : []), [groups]);

  // The finish text belongs to the buyer it was written for: opening another
  // buyer (by click or by scan) takes it away.
  const textOf = useRef<number | null>(null);
  useEffect(() => {
    if (buyerId !== null && textOf.current !== null && buyerId !== textOf.current) {
      setFinishMessage(null);
      setFinishedBuyer(null);
      textOf.current = null;
    }
  }, [buyerId]);

  // The scan handlers run outside rendering (keys, phone events): they read
  // the current buyer, session and data from here.
  const current = useRef({ buyerId, sessionId, loaded, onChanged });
  current.current = { buyerId, sessionId, loaded, onChanged };

  const showFlash = (f: Flash) => {
    if (flashTimer.current) clearTimeout(flashTimer.current);
    setFlash(f);
    flashTimer.current = setTimeout(() => setFlash(null), flashDuration(f));
  };

  // Scans are judged one after the other: a second scan must see the buyer
  // that the first one opened.
  const queue = useRef<Promise<void>>(Promise.resolve());
  // The code of an item whose order is cancelled, unpaid or to be cancelled,
  // and when it was warned about: scanning it again between one and ten
  // seconds later (or "Trotzdem packen" at any time) packs it on purpose; a
  // second read within the second is the scanner reading twice.
  const held = useRef<HeldScan | null>(null);
  const processScan = useCallback((raw: string, confirm = false) => {
    const code = raw.trim();
    if (!code) return;
    // When the read happened, not when its turn comes: a double read queued
    // behind a slow answer is still the same scan.
    const readAt = performance.now();
    queue.current = queue.current.then(async () => {
      // A phone's scan that arrives while a question is open waits for its answer.
      await questionClosed();
      const { sessionId: session, loaded: data, onChanged: changed } = current.current;
      const buyer = current.current.buyerId;
      const rescan = confirm ? 'confirm' : judgeRescan(held.current, code, readAt);
      if (rescan === 'same') return;
      const confirmed = rescan === 'confirm';
      held.current = null;
      let answer: ScanAnswer;
      const late = setTimeout(() => setScanWaiting(true), SCAN_PENDING_AFTER_MS);
      try {
        answer = await invoke('pack_scan', { sessionId: session, buyerId: buyer, code, confirmed });
      } catch (err) {
        setLastScan({ status: 'unknown', message: errorText(err), item: null });
        setScanCount((n) => n + 1);
        playSound('error');
        showFlash('error');
        return;
      } finally {
        clearTimeout(late);
        setScanWaiting(false);
      }
      const f = answerFlash(answer);
      // Banner, row and counter in one go: the answer is applied to the list at once.
      data.patch((list) => applyScan(list, answer));
      setLastScan(answer);
      setScanCount((n) => n + 1);
      if (answer.status === 'needs_confirmation') held.current = { code, at: performance.now() };
      const opened = buyerOpenedBy(answer, buyer);
      if (opened !== null) {
        setOpenBuyer(opened);
        current.current.buyerId = opened;
      }
      playSound(f);
      showFlash(f);
      changed();
    });
  }, []);

  const scanner = useScanner({ field: scanField, root, enabled: !scannerBlocked, onScan: processScan });
  const focusScan = useCallback(() => scanField.current?.focus(), []);

  // Phone scans arrive as events while this view is shown, and only then.
  useEffect(() => {
    let stop: (() => Promise<void>) | null = null;
    let left = false;
    listen<{ code?: string }>('scan-received', (event) => {
      setPhoneScans((n) => n + 1);
      processScan(String(event.payload?.code ?? ''));
    })
      .then((unlisten) => {
        if (left) void unlisten();
        else stop = unlisten;
      })
      .catch(() => undefined);
    return () => {
      left = true;
      if (stop) void stop();
      if (flashTimer.current) clearTimeout(flashTimer.current);
    };
  }, [processScan]);

  // The scanner types wherever the focus is; the field has it whenever the scene changes.
  useEffect(() => {
    focusScan();
  }, [buyerId, fullScreen, groups === undefined, (groups?.length ?? 0) === 0, focusScan]);

  const openPhone = async () => {
    setPhoneError(null);
    setPhoneShown(true);
    if (phone) return;
    try {
      setPhone(await invoke('scan_session_start'));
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

  const mark: MarkItem = useCallback((itemId, kind, on) => {
    void (async () => {
      try {
        if (kind === 'packed') await invoke('pack_set_packed', { itemId, packed: on });
        else await invoke('pack_set_deferred', { itemId, deferred: on });
      } catch {
        return; // the lists stay as they were
      }
      current.current.loaded.patch((list) => applyMark(list, itemId, kind, on));
      current.current.onChanged();
    })();
  }, []);

  const finish = async () => {
    if (buyerId === null || finishing) return;
    setFinishing(true);
    const weight = numberValue(weightText, NUMBER_RULES.packWeight);
    try {
      const answer = await invoke('pack_finish', { sessionId, buyerId, weightKg: weight });
      loaded.patch((list) => applyFinish(list, buyerId, answer.shipment_id));
      setFinishMessage(buildFinishText(answer, weightText, weight, SHORTCUT_PREFIX));
      setFinishedBuyer(buyerId);
      textOf.current = buyerId;
      // An error of an earlier scan is over once the buyer is finished.
      setLastScan(null);
      setWeightText('');
      onChanged();
    } catch (err) {
      setFinishMessage(errorText(err));
      setFinishedBuyer(null);
      textOf.current = buyerId;
    } finally {
      setFinishing(false);
      focusScan();
    }
  };

  if (!groups) return <div class="view" data-view="packing" aria-busy="true" />;
  if (groups.length === 0) {
    return (
      <EmptyState
        title="Nichts zu packen"
        hint="In dieser Session gibt es keine Verkäufe. Session wechseln oder Testdaten anlegen."
      />
    );
  }

  const next = finishMessage && finishedBuyer !== null ? nextOpenBuyer(groups, finishedBuyer) : null;
  const openBuyerNow = (id: number) => {
    setOpenBuyer(id);
    setLastScan(null);
  };
  const finishEnabled = canFinish(group ? group.items : null, finishing);
  const flashClass = flash ? ` flash-${flash}` : '';

  return (
    <div ref={root} class={`${styles.packing}${fullScreen ? ' is-fullscreen' : ''}${flashClass}`} data-flash={flash ?? ''}>
      <BuyerList
        buyers={buyers}
        openBuyer={buyerId}
        onOpen={openBuyerNow}
        fullScreen={fullScreen}
        onToggleFullScreen={onToggleFullScreen}
      />

      <section class={styles.packMain}>
        <ScanRow
          field={scanField}
          buyerOpen={buyerId !== null}
          ready={scanner.ready}
          program={program}
          onScan={processScan}
          onReady={scanner.resume}
          phoneLabel={phone ? `Handy verbunden · ${phoneScans}` : 'Handy-Scan'}
          phoneConnected={phone !== null}
          onPhone={() => (phoneShown ? setPhoneShown(false) : void openPhone())}
        />

        <div class={styles.packMiddle}>
          {phoneShown && (
            <PhonePanel
              phone={phone}
              error={phoneError}
              onHide={() => setPhoneShown(false)}
              onStop={stopPhone}
              onRetry={() => void openPhone()}
            />
          )}

          {scanWaiting ? (
            <div class={`${styles.packLastScan} is-pending`} data-status="pending" role="status">
              <span class={styles.packLastScanMsg}>Scan wird verarbeitet …</span>
            </div>
          ) : lastScan && (
            <div
              class={`${styles.packLastScan} is-${answerFlash(lastScan)}`}
              data-status={lastScan.status}
              data-seq={scanCount}
              role="status"
            >
              {answerFlash(lastScan) === 'error' && <span class={styles.packLastScanX}>✕</span>}
              <span class={styles.packLastScanMsg}>{lastScan.message}</span>
              {lastScan.status === 'needs_confirmation' && (
                <button
                  type="button"
                  class={`btn ${styles.packConfirm}`}
                  title="Absichtlich packen, obwohl die Bestellung nicht versandbereit ist"
                  onClick={() => held.current !== null && processScan(held.current.code, true)}
                >
                  Trotzdem packen
                </button>
              )}
            </div>
          )}

          {finishMessage && (
            <div class={styles.packFinishText} role="status">
              <span class="bar-text">{finishMessage}</span>
              {next && (
                <button type="button" class="btn btn-primary" data-part="next-buyer" onClick={() => openBuyerNow(next.buyer_id)}>
                  Weiter mit {next.username}
                </button>
              )}
              <button type="button" class="bar-close" aria-label="Schließen" onClick={() => setFinishMessage(null)}>
                ✕
              </button>
            </div>
          )}

          {group ? (
            <BuyerPanel group={group} mark={mark} />
          ) : (
            <EmptyState
              title="Kunde wählen"
              hint="Links einen Kunden anklicken — oder einfach das erste Etikett scannen, dann öffnet sich der Kunde von selbst."
            />
          )}
        </div>

        {group && (
          <FinishBar weight={weightText} onWeight={setWeightText} enabled={finishEnabled} onFinish={() => void finish()} />
        )}
      </section>
    </div>
  );
}
