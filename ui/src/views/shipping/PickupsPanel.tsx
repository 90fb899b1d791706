// "Tagesabschluss · Abholung": how many parcels with a bought label wait for
// a carrier, one pickup per carrier booked at Sendcloud for a day and a time
// window, and the booked pickups with their state, to ask again or discard.
import { useEffect, useState } from 'preact/hooks';
import { Badge, BusyLabel, useConfirm } from '../../components';
import { useCommand } from '../../data/use-command';
import { formatShortDateTime, formatTimeOfDay, plural } from '../../format';
import { invoke } from '../../ipc';
import type { RunAction } from '../../records';
import {
  bookableParcels,
  bookedNotice,
  carrierName,
  formatKg,
  germanDate,
  isoDate,
  outcomeText,
  pickupStateOf,
  pickupSummary,
  refusedBookingText,
  type Pickup,
  type PickupOutcome,
} from './shipping-logic';
import styles from './shipping.module.css';

export interface PickupsPanelProps {
  run: RunAction;
  onChanged: () => void;
}

const NO_ARGS = {};
const RECENT = { limit: 20 };
// A label bought, printed or cancelled, a draft packed: the waiting parcels move.
const TOPICS = ['orders', 'print', 'change'] as const;

export function PickupsPanel({ run, onChanged }: PickupsPanelProps) {
  const confirm = useConfirm();
  const previewLoaded = useCommand('pickup_preview', NO_ARGS, TOPICS);
  const pickupsLoaded = useCommand('list_pickups', RECENT, TOPICS);
  const preview = previewLoaded.data ?? null;
  const pickups = pickupsLoaded.data ?? [];
  const [open, setOpen] = useState(false);
  const [day, setDay] = useState('');
  const [from, setFrom] = useState('09:00');
  const [until, setUntil] = useState('17:00');
  const [busy, setBusy] = useState<string | null>(null);
  const [results, setResults] = useState<PickupOutcome[]>([]);

  // A day the seller entered stays; an empty one takes the suggestion.
  const suggested = preview?.suggested_date;
  useEffect(() => {
    if (suggested) setDay((d) => (d === '' ? germanDate(suggested) : d));
  }, [suggested]);

  const parcels = bookableParcels(preview);
  const canBook = parcels > 0 && day !== '' && busy === null && !!preview && preview.sender_ok;

  // Runs a change with its busy text; the lists load again after it, whatever came of it.
  const change = (text: string, action: () => Promise<string>) =>
    run(async () => {
      setBusy(text);
      try {
        return await action();
      } finally {
        setBusy(null);
        onChanged();
      }
    });

  const book = () => {
    if (!preview) return;
    const date = isoDate(day);
    if (!date) {
      void run(() => Promise.reject(new Error('Abholtag fehlt oder ist ungültig (Format TT.MM.JJJJ).')));
      return;
    }
    setResults([]);
    void change('Abholaufträge werden bei Sendcloud angemeldet …', async () => {
      const carriers = preview.groups.filter((g) => g.supported).map((g) => g.carrier_code);
      const outcomes = await invoke('create_pickups', { date, from, until, carriers });
      setResults(outcomes);
      const notice = bookedNotice(outcomes);
      if (!notice) throw new Error(refusedBookingText(outcomes));
      return notice;
    });
  };

  const refresh = (p: Pickup) => {
    const carrier = carrierName(p.carrier_code);
    void run(async () => {
      setBusy(`Stand von ${carrier} wird abgefragt …`);
      try {
        const fresh = await invoke('refresh_pickup', { pickupId: p.id });
        pickupsLoaded.patch((list) => list.map((x) => (x.id === fresh.id ? fresh : x)));
        return `Abholung ${carrier}: ${pickupStateOf(fresh.status).text}.`;
      } finally {
        setBusy(null);
      }
    });
  };

  const discard = async (p: Pickup) => {
    const yes = await confirm({
      title: `Abholauftrag ${carrierName(p.carrier_code)} verwerfen?`,
      text: 'Der Auftrag wird hier gelöscht und seine Pakete sind wieder offen. Beim Carrier selbst bleibt er bestehen.',
      confirmLabel: 'Verwerfen',
    });
    if (!yes) return;
    void change('Abholauftrag wird verworfen …', async () => {
      await invoke('discard_pickup', { pickupId: p.id });
      return `Abholauftrag ${carrierName(p.carrier_code)} verworfen — Pakete sind wieder offen. Beim Carrier ggf. im Sendcloud-Panel absagen.`;
    });
  };

  return (
    <section class={styles.pickups} aria-label="Tagesabschluss · Abholung">
      <div class={styles.pickupsHead}>
        <span class={styles.pickupsTitle}>Tagesabschluss · Abholung</span>
        <span class={`${styles.pickupsSummary} muted`}>{pickupSummary(preview, pickups)}</span>
        {busy && <BusyLabel text={busy} />}
        <span class="toolbar-fill" />
        <button type="button" class="btn btn-small" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {open ? 'Schließen' : 'Öffnen'}
        </button>
      </div>
      {open && (
        <div class={styles.pickupsBody}>
          {preview && !preview.sender_ok && (
            <div class={styles.pickupsWarning}>
              Absenderadresse unvollständig — der Carrier holt an der Absenderadresse ab (Einstellungen → Absender).
            </div>
          )}
          <ul class={styles.pickupGroups}>
            {preview && preview.groups.length === 0 && (
              <li class="muted">Keine Sendungen mit gekauftem Label, die auf einen Abholauftrag warten.</li>
            )}
            {preview?.groups.map((g) =>
              g.supported ? (
                <li key={g.carrier_code} class={styles.pickupGroup} data-carrier={g.carrier_code}>
                  <span class={styles.pickupCarrier}>{carrierName(g.carrier_code)}</span>
                  <span>
                    {g.parcel_count} {plural(g.parcel_count, 'Paket', 'Pakete')} · {formatKg(g.total_weight_kg)}
                  </span>
                  <span class="muted mono">{g.shipment_ids.map((id) => `#${id}`).join(', ')}</span>
                </li>
              ) : (
                <li key={g.carrier_code} class={`${styles.pickupGroup} muted`} data-carrier={g.carrier_code}>
                  <span class={styles.pickupCarrier}>{carrierName(g.carrier_code)}</span>
                  <span>
                    {g.parcel_count} {plural(g.parcel_count, 'Sendung', 'Sendungen')} · keine Abholung möglich, selbst
                    einliefern (Briefkasten/Filiale)
                  </span>
                </li>
              ),
            )}
          </ul>
          <div class={styles.pickupInputs}>
            <TypedField label="Abholtag" widthClass={styles.dayField} placeholder="TT.MM.JJJJ" value={day} onInput={setDay} />
            <TypedField label="von" widthClass={styles.timeField} placeholder="HH:MM" value={from} onInput={setFrom} />
            <TypedField label="bis" widthClass={styles.timeField} placeholder="HH:MM" value={until} onInput={setUntil} />
            <button type="button" class="btn btn-primary" disabled={!canBook} onClick={book}>
              {parcels > 0 ? `Abholung anmelden (${parcels})` : 'Abholung anmelden'}
            </button>
            <span class={`muted ${styles.pickupHint}`}>
              Vorbelegt ist der nächste Werktag — Carrier brauchen Vorlauf, Sendcloud empfiehlt zwei Werktage.
            </span>
          </div>
          {results.length > 0 && (
            <ul class={styles.pickupResults}>
              {results.map((r, i) => (
                <li key={i} class={r.ok ? `${styles.pickupResult} is-ok` : `${styles.pickupResult} is-refused`}>
                  <span aria-hidden="true">{r.ok ? '✓' : '⚠'}</span> {outcomeText(r)}
                </li>
              ))}
            </ul>
          )}
          {pickups.length > 0 && (
            <>
              <div class="toolbar-label">Abholaufträge</div>
              <ul class={styles.pickupList}>
                {pickups.map((p) => {
                  const state = pickupStateOf(p.status);
                  return (
                    <li key={p.id} class={p.status === 'cancelled' ? `${styles.pickup} muted` : styles.pickup} data-pickup={p.id}>
                      <span class="mono">#{p.id}</span>
                      <span class={styles.pickupCarrier}>{carrierName(p.carrier_code)}</span>
                      <span class="nowrap">
                        {formatShortDateTime(p.start_at)} – {formatTimeOfDay(p.end_at)}
                      </span>
                      <span class="nowrap">
                        {p.parcel_count} {plural(p.parcel_count, 'Paket', 'Pakete')} · {formatKg(p.total_weight_kg)}
                      </span>
                      <span title={p.provider_status ?? undefined}>
                        <Badge tone={state.tone}>{state.text}</Badge>
                      </span>
                      {p.tracking_number && <span class="mono">{p.tracking_number}</span>}
                      {p.error && <span class={styles.shipmentError}>⚠ {p.error}</span>}
                      <span class="toolbar-fill" />
                      {p.status === 'requested' && p.provider_pickup_id && (
                        <button type="button" class="btn btn-small" disabled={busy !== null} onClick={() => refresh(p)}>
                          Status prüfen
                        </button>
                      )}
                      {p.status !== 'cancelled' && (
                        <button
                          type="button"
                          class="btn btn-small"
                          title="Lokal verwerfen, Pakete wieder freigeben"
                          disabled={busy !== null}
                          onClick={() => void discard(p)}
                        >
                          Verwerfen
                        </button>
                      )}
                    </li>
                  );
                })}
              </ul>
            </>
          )}
        </div>
      )}
    </section>
  );
}

/** A labelled field for digits the seller types (day, time of day). */
function TypedField({
  label,
  widthClass,
  placeholder,
  value,
  onInput,
}: {
  label: string;
  /** the class that sets the field's width */
  widthClass: string;
  placeholder: string;
  value: string;
  onInput: (value: string) => void;
}) {
  return (
    <label class={styles.purchaseField}>
      <span class="toolbar-label">{label}</span>
      <input
        class={`field ${widthClass}`}
        inputMode="numeric"
        placeholder={placeholder}
        value={value}
        onInput={(e) => onInput(e.currentTarget.value)}
      />
    </label>
  );
}
