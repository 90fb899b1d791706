// "Versand": the shipments of the chosen session, from the draft that the
// pack station made to the reported parcel. Per shipment: shipping options
// with a carton suggestion, the label purchase, the label file (load, print,
// show), the tracking report, cancellation, discarding a draft, invoice and
// delivery note; for all at once: print the labels, report the tracking.
// Loads the shipments itself and draws only the cards near the visible part
// of the list (a show can leave thousands). Every text from Sendcloud or eBay
// is shown as text, never as markup.
import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { askConfirm, Badge, BusyLabel, EmptyState, PaymentBadge, VirtualList } from '../../components';
import { useCommand } from '../../data/use-command';
import { formatCents, formatMoney, formatShortDateTime, isForeign } from '../../format';
import { invoke } from '../../ipc';
import type { LabelPreview, RunAction, SessionArg } from '../../records';
import { PickupsPanel } from './PickupsPanel';
import {
  boughtNotice,
  boughtProblem,
  cancelNotice,
  costText,
  filterShipments,
  buyable,
  cancelledWarning,
  carrierName,
  cartonLabel,
  confirmText,
  formatKg,
  hasLabel,
  heldOrderCounts,
  isZplLabel,
  parseWeight,
  postageCents,
  printable,
  realPostageWarning,
  reportAllNotice,
  reportable,
  stateBadgeText,
  stateCounts,
  stateOf,
  toggleState,
  tooLightFor,
  weightText,
  type BoughtLabel,
  type PackageSize,
  type Shipment,
  type ShippingOption,
} from './shipping-logic';
import './shipping.css';

export interface ShippingViewProps {
  sessionId: SessionArg;
  /** runs an action: its text becomes the notice, its failure the error */
  run: RunAction;
  /** tells the other views that data changed */
  onChanged: () => void;
}

/** The running action: a shipment id, or -1 for printing all, -2 for reporting all. */
interface Running {
  id: number;
  text: string;
}
const PRINT_ALL = -1;
const REPORT_ALL = -2;
const NO_ARGS = {};
/** The buyer after a shipment's number in a question: " (vintage_sammler)". */
const whoOf = (s: Shipment) => (s.buyer_username ? ` (${s.buyer_username})` : '');

/** What a card asks of the view. */
interface CardActions {
  toggle: (id: number) => void;
  act: (id: number, text: string, action: () => Promise<string>) => Promise<void>;
  bought: (id: number, bought: BoughtLabel) => void;
  run: RunAction;
}

/** Height of a card before it was measured: head, facts and buttons; the purchase panel when open. */
function estimateCard(open: boolean): number {
  return 62 + (open ? 150 : 0);
}
const shipmentKey = (s: Shipment) => s.id;

export function ShippingView({ sessionId, run, onChanged }: ShippingViewProps) {
  // Packing makes drafts, the print queue marks labels printed, the other
  // views' changes may touch a shipment: each reloads the list.
  const loaded = useCommand('list_shipments', { sessionId }, ['orders', 'print', 'change']);
  const sizesLoaded = useCommand('list_package_sizes', NO_ARGS, ['change'], { silent: true });
  const shipments = loaded.data;
  const sizes = sizesLoaded.data ?? [];
  const [open, setOpen] = useState<ReadonlySet<number>>(new Set());
  const [running, setRunning] = useState<Running | null>(null);
  // A show leaves hundreds of shipments: the seller narrows them to one state and finds one buyer or parcel.
  const [stateFilter, setStateFilter] = useState<string | null>(null);
  const [query, setQuery] = useState('');

  // The actions live in a ref, so that the cards keep one callback object.
  const current = useRef({ run, onChanged, reload: loaded.reload });
  current.current = { run, onChanged, reload: loaded.reload };
  const actions = useMemo<CardActions>(() => {
    const act: CardActions['act'] = (id, text, action) =>
      current.current.run(async () => {
        setRunning({ id, text });
        try {
          return await action();
        } finally {
          setRunning(null);
          current.current.onChanged();
        }
      });
    return {
      toggle: (id) =>
        setOpen((prev) => {
          const next = new Set(prev);
          if (next.has(id)) next.delete(id);
          else next.add(id);
          return next;
        }),
      act,
      bought: (id, bought) => {
        setOpen((prev) => {
          const next = new Set(prev);
          next.delete(id);
          return next;
        });
        // A label that cannot go to a printer is bought all the same: the
        // seller learns at once why it was not queued and how to fix it.
        const problem = boughtProblem(bought);
        void current.current.run(async () => {
          if (problem) throw problem;
          return boughtNotice(bought);
        });
        current.current.onChanged();
      },
      run: (action) => current.current.run(action),
    };
  }, []);

  const figures = useMemo(
    () =>
      shipments
        ? {
            counts: stateCounts(shipments),
            toPrint: printable(shipments),
            toReport: reportable(shipments),
            postage: postageCents(shipments),
          }
        : null,
    [shipments],
  );
  const shown = useMemo(
    () => (shipments ? filterShipments(shipments, { state: stateFilter, query }) : []),
    [shipments, stateFilter, query],
  );
  const estimate = useCallback((s: Shipment) => estimateCard(open.has(s.id) && buyable(s)), [open]);

  if (!shipments || !figures) return <div class="view shipping-view" aria-busy="true" />;
  if (shipments.length === 0) {
    return (
      <div class="view shipping-view">
        <EmptyState
          title="Keine Sendungen"
          hint="Sendungen entstehen im Packmodus („Fertig gepackt → Sendung anlegen“). Hier kaufst du dann das Label, druckst es und meldest das Tracking an eBay."
        />
      </div>
    );
  }

  const { counts, toPrint, toReport, postage } = figures;
  const printAll = () =>
    actions.act(PRINT_ALL, 'Labels werden in die Druckqueue gestellt …', async () => {
      for (const s of toPrint) await invoke('print_shipping_label', { shipmentId: s.id });
      return `${toPrint.length} Versandlabels in die Druckqueue gestellt.`;
    });
  const reportAll = () =>
    actions.act(REPORT_ALL, 'Tracking wird an eBay übermittelt …', async () => {
      let orders = 0;
      let failures = 0;
      for (const s of toReport) {
        try {
          const r = await invoke('report_shipment_tracking', { shipmentId: s.id });
          orders += r.orders_reported;
        } catch {
          failures += 1;
        }
      }
      return reportAllNotice(toReport.length, orders, failures);
    });

  return (
    <div class="view shipping-view">
      <div class="toolbar shipping-counters">
        <button
          type="button"
          class={stateFilter === null ? 'pill state-filter-all is-selected' : 'pill state-filter-all'}
          aria-pressed={stateFilter === null}
          onClick={() => setStateFilter(null)}
        >
          Alle
        </button>
        {counts.map((c) => (
          <button
            key={c.state}
            type="button"
            class={`badge badge-${c.tone} state-filter${stateFilter === c.state ? ' is-selected' : ''}`}
            aria-pressed={stateFilter === c.state}
            title={stateFilter === c.state ? 'Filter aufheben' : `Nur „${c.text}“ zeigen`}
            onClick={() => setStateFilter((current) => toggleState(current, c.state))}
          >
            {c.text} {c.count}
          </button>
        ))}
        <span class="shipping-postage">· Porto gesamt {formatCents(postage)}</span>
        <input
          type="search"
          class="field shipping-search"
          placeholder="Käufer, #Nr., Tracking"
          aria-label="Sendungen suchen"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        <span class="shipping-bulk">
          {running && running.id < 0 && <BusyLabel text={running.text} />}
          <button type="button" class="btn btn-small" disabled={toPrint.length === 0 || running !== null} onClick={printAll}>
            Alle Labels drucken ({toPrint.length})
          </button>
          <button type="button" class="btn btn-small" disabled={toReport.length === 0 || running !== null} onClick={reportAll}>
            Tracking für alle übermitteln ({toReport.length})
          </button>
        </span>
      </div>
      <PickupsPanel run={run} onChanged={onChanged} />
      {shown.length === 0 && <p class="muted shipping-no-match">Keine Sendung passt zu Filter und Suche.</p>}
      <VirtualList
        listClass="card-list shipment-list"
        ariaLabel="Sendungen"
        items={shown}
        itemKey={shipmentKey}
        estimate={estimate}
        gap={6}
        renderRow={(s) => (
          <ShipmentCard
            key={s.id}
            shipment={s}
            sizes={sizes}
            isOpen={open.has(s.id) && buyable(s)}
            busy={running?.id === s.id ? running.text : null}
            anyRunning={running !== null}
            actions={actions}
          />
        )}
      />
    </div>
  );
}

type Act = (text: string, action: () => Promise<string>) => Promise<void>;

// A card draws again only when its shipment, its open state or its busy text changed.
const ShipmentCard = memo(function ShipmentCard({
  shipment: s,
  sizes,
  isOpen,
  busy,
  anyRunning,
  actions,
}: {
  shipment: Shipment;
  sizes: readonly PackageSize[];
  isOpen: boolean;
  busy: string | null;
  anyRunning: boolean;
  actions: CardActions;
}) {
  const disabled = busy !== null;
  const [preview, setPreview] = useState<LabelPreview | null>(null);
  const state = stateOf(s.status);
  const foreign = isForeign(s);
  const act: Act = (text, action) => actions.act(s.id, text, action);
  // "Stornieren" and "Storno-Stand prüfen" run the same command: Sendcloud's answer says how far it got.
  const cancel = (text: string) => () =>
    act(text, async () => cancelNotice(s.id, await invoke('cancel_shipment', { shipmentId: s.id })));
  const onToggle = () => actions.toggle(s.id);
  // Opening a file or a page changes nothing: a failure is shown, nothing reloads.
  const outside = (action: () => Promise<unknown>) => () => {
    void actions.run(async () => {
      await action();
    });
  };
  // A PDF goes to the system's viewer; a ZPL label is shown here, as its texts.
  const showLabel = () =>
    void actions.run(async () => {
      if (!isZplLabel(s)) {
        await invoke('open_pdf', { path: s.label_path ?? '' });
        return;
      }
      setPreview(await invoke('shipping_label_preview', { shipmentId: s.id }));
    });
  const printLabel = () =>
    act('Druckauftrag wird angelegt …', async () => {
      await invoke('print_shipping_label', { shipmentId: s.id });
      return `Label #${s.id} in die Druckqueue gestellt.`;
    });
  const document = (kind: 'invoice' | 'delivery_note') => {
    const art = kind === 'invoice' ? 'Rechnung' : 'Lieferschein';
    return act(`${art} wird erstellt …`, async () => {
      const r = await invoke('create_document', { kind, shipmentId: s.id });
      await invoke('open_pdf', { path: r.path });
      return r.created ? `${art} ${r.number} erstellt und geöffnet.` : `${art} ${r.number} geöffnet (bereits vorhanden).`;
    });
  };

  const facts: ComponentChildren[] = [];
  facts.push(<span key="items">{s.item_count} Artikel</span>);
  if (s.weight_kg !== null) facts.push(<span key="weight">{formatKg(s.weight_kg)}</span>);
  if (s.carrier)
    facts.push(
      // The option as the seller chose it ("DHL Paket bis 2 kg"), else the
      // carrier by its name; the option's code only for a look-up (support,
      // Sendcloud's panel).
      <span key="carrier" title={s.shipping_option_code ?? undefined}>
        {s.service || carrierName(s.carrier)}
      </span>,
    );
  if (s.tracking_number)
    facts.push(
      <button
        key="tracking"
        type="button"
        class="link-button mono"
        title={s.tracking_url ?? undefined}
        disabled={!s.tracking_url}
        onClick={outside(() => invoke('open_url', { url: s.tracking_url ?? '' }))}
      >
        {s.tracking_number}
      </button>,
    );
  if (s.pickup_id !== null) facts.push(<span key="pickup">Abholung #{s.pickup_id}</span>);
  if (s.invoice_number) facts.push(<span key="invoice">{s.invoice_number}</span>);
  if (s.delivery_note_number) facts.push(<span key="note">{s.delivery_note_number}</span>);
  if (s.label_error)
    facts.push(
      <span key="error" class="shipment-error">
        ⚠ {s.label_error}
      </span>,
    );

  return (
    <li class={isOpen ? 'card shipment is-open' : 'card shipment'} data-shipment={s.id} data-status={s.status}>
      <div class="shipment-head">
        <div class="shipment-who">
          <span class="shipment-id mono">#{s.id}</span>
          <span class="username">{s.buyer_username ?? '–'}</span>
          {s.buyer_name && <span class="muted">{s.buyer_name}</span>}
          {(s.city || foreign) && (
            <span class={foreign ? 'place is-foreign' : 'place muted'}>
              · {s.city ?? ''}
              {foreign ? ` · ${s.country_code}` : ''}
            </span>
          )}
          {heldOrderCounts(s).map(([status, n]) => (
            <PaymentBadge key={status} status={status} prefix={n > 1 ? `${n} ` : undefined} />
          ))}
        </div>
        <div class="shipment-side">
          <span class="shipment-cost">{costText(s.cost)}</span>
          <Badge tone={state.tone}>{stateBadgeText(s)}</Badge>
          <span class="shipment-time muted">{formatShortDateTime(s.created_at)}</span>
        </div>
      </div>
      <div class="shipment-actions">
        <div class="shipment-facts muted">
          {facts.map((f, i) => (
            <span key={i} class="fact">
              {i > 0 && <span class="sep"> · </span>}
              {f}
            </span>
          ))}
        </div>
        <span class="shipment-buttons">
          {busy && <BusyLabel text={busy} />}
          {buyable(s) && (
            <>
              <button type="button" class="btn btn-small btn-primary" disabled={disabled} onClick={onToggle}>
                {isOpen ? 'Schließen' : 'Label kaufen …'}
              </button>
              <button
                type="button"
                class="btn btn-small"
                title="Entwurf verwerfen, Positionen zurück in den Packmodus"
                disabled={disabled}
                onClick={async () => {
                  const yes = await askConfirm({
                    title: `Sendung #${s.id}${whoOf(s)} verwerfen?`,
                    text: 'Der Entwurf wird gelöscht; seine Positionen gehen zurück in den Packmodus.',
                    confirmLabel: 'Verwerfen',
                  });
                  if (yes)
                    act('Sendung wird verworfen …', async () => {
                    await invoke('delete_draft_shipment', { shipmentId: s.id });
                    return `Sendung #${s.id} verworfen — Positionen sind wieder frei.`;
                    });
                }}
              >
                Verwerfen
              </button>
            </>
          )}
          {hasLabel(s) && (
            <>
              {!s.label_path && (
                <button
                  type="button"
                  class="btn btn-small"
                  title="Label vom Anbieter (erneut) laden"
                  disabled={disabled}
                  onClick={() =>
                    act('Label wird bei Sendcloud geladen …', async () => {
                      await invoke('fetch_shipping_label', { shipmentId: s.id });
                      return `Label #${s.id} geladen und in die Druckqueue gestellt.`;
                    })
                  }
                >
                  Label laden
                </button>
              )}
              <button type="button" class="btn btn-small" disabled={disabled || !s.label_path} onClick={printLabel}>
                Drucken
              </button>
              {s.label_path && (
                <button type="button" class="btn btn-small" disabled={disabled} onClick={showLabel}>
                  Anzeigen
                </button>
              )}
              {/* Demo data and other orders have nobody to tell the tracking number to. */}
              {s.has_ebay_order && (
              <button
                type="button"
                class="btn btn-small"
                disabled={disabled || !s.tracking_number || s.tracking_reported}
                onClick={() =>
                  act('Tracking wird an eBay übermittelt …', async () => {
                    const r = await invoke('report_shipment_tracking', { shipmentId: s.id });
                    return `Tracking für ${r.orders_reported} Bestellung(en) an eBay übermittelt.`;
                  })
                }
              >
                Tracking an eBay
              </button>
              )}
              <button
                type="button"
                class="btn btn-small"
                disabled={disabled}
                onClick={async () => {
                  const yes = await askConfirm({
                    title: `Label von Sendung #${s.id}${whoOf(s)} stornieren?`,
                    text: `Das gekaufte Label${s.tracking_number ? ` (Sendungsnummer ${s.tracking_number})` : ''} wird bei Sendcloud storniert und ist danach nicht mehr gültig.`,
                    confirmLabel: 'Stornieren',
                  });
                  if (yes) cancel('Sendung wird bei Sendcloud storniert …')();
                }}
              >
                Stornieren
              </button>
            </>
          )}
          {s.status === 'cancel_requested' && (
            <button
              type="button"
              class="btn btn-small"
              title="Bei Sendcloud nachfragen, ob die Stornierung durch ist"
              disabled={disabled}
              onClick={cancel('Stand der Stornierung wird bei Sendcloud abgefragt …')}
            >
              Storno-Stand prüfen
            </button>
          )}
          {s.status === 'reported' && s.label_path && (
            <>
              <button type="button" class="btn btn-small" disabled={disabled} onClick={showLabel}>
                Label anzeigen
              </button>
              <button
                type="button"
                class="btn btn-small"
                title="Das gespeicherte Label noch einmal drucken, z. B. wenn es beim Versand verloren ging"
                disabled={disabled}
                onClick={printLabel}
              >
                Label drucken
              </button>
            </>
          )}
          <button
            type="button"
            class="btn btn-small"
            title={s.invoice_number ? `Rechnung ${s.invoice_number} öffnen` : 'Rechnung als A4-PDF erstellen'}
            disabled={disabled}
            onClick={() => document('invoice')}
          >
            {s.invoice_number ? 'Rechnung ✓' : 'Rechnung'}
          </button>
          <button
            type="button"
            class="btn btn-small"
            title={
              s.delivery_note_number
                ? `Lieferschein ${s.delivery_note_number} öffnen`
                : 'Lieferschein als A4-PDF erstellen (ins Paket legen)'
            }
            disabled={disabled}
            onClick={() => document('delivery_note')}
          >
            {s.delivery_note_number ? 'Lieferschein ✓' : 'Lieferschein'}
          </button>
        </span>
      </div>
      {preview && <ZplPreview shipmentId={s.id} preview={preview} onClose={() => setPreview(null)} />}
      {isOpen && (
        <PurchasePanel
          shipment={s}
          sizes={sizes}
          blocked={anyRunning}
          onBought={(bought) => actions.bought(s.id, bought)}
          run={actions.run}
        />
      )}
    </li>
  );
});

/** A ZPL label as the page can show it: the texts it prints, and its program on request. */
function ZplPreview({ shipmentId, preview, onClose }: { shipmentId: number; preview: LabelPreview; onClose: () => void }) {
  return (
    <div class="label-preview" role="region" aria-label={`ZPL-Label #${shipmentId}`}>
      <div class="label-preview-head">
        <strong>ZPL-Label #{shipmentId}</strong>
        <span class="toolbar-fill" />
        <button type="button" class="btn btn-small" onClick={onClose}>
          Schließen
        </button>
      </div>
      <p class="muted label-preview-note">
        Dieses Label ist im ZPL-Format: Befehle für Zebra-kompatible Etikettendrucker, kein Bild. Darauf steht:
      </p>
      {preview.fields.length > 0 ? (
        <ul class="label-preview-fields">
          {preview.fields.map((f, i) => (
            <li key={i}>
              {f.barcode && <span class="muted">Barcode: </span>}
              <span class="mono">{f.text}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="muted">Keine lesbaren Texte — das Label besteht nur aus Grafik.</p>
      )}
      <details class="label-preview-program">
        <summary>ZPL-Befehle anzeigen</summary>
        <pre class="mono">{preview.program ?? ''}</pre>
        {preview.cut && <p class="muted">… gekürzt (die Datei ist länger).</p>}
      </details>
    </div>
  );
}

function PurchasePanel({
  shipment: s,
  sizes,
  blocked,
  onBought,
  run,
}: {
  shipment: Shipment;
  sizes: readonly PackageSize[];
  blocked: boolean;
  onBought: (bought: BoughtLabel) => void;
  run: RunAction;
}) {
  const [weight, setWeight] = useState(() => weightText(s.weight_kg));
  const [carton, setCarton] = useState<number | null>(null);
  const [options, setOptions] = useState<ShippingOption[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  // Only the newest suggestion may choose the carton.
  const suggestion = useRef(0);

  useEffect(() => {
    const kg = parseWeight(weight);
    if (kg === null) return;
    const ask = ++suggestion.current;
    invoke('suggest_package', { shipmentId: s.id, weightKg: kg }).then(
      (answer) => {
        if (ask === suggestion.current && answer?.package?.id != null) setCarton(answer.package.id);
      },
      () => {},
    );
  }, [weight, s.id]);

  const active = sizes.filter((p) => p.active);
  const option = options.find((o) => o.code === chosen) ?? null;

  const loadOptions = () =>
    run(async () => {
      const kg = parseWeight(weight);
      if (kg === null) throw new Error('Bitte ein Gewicht größer 0 eingeben (z. B. 1,25).');
      const box = active.find((p) => p.id === carton);
      const parcel: Record<string, number> = { weight_kg: kg };
      if (box) {
        parcel.length_cm = box.length_cm;
        parcel.width_cm = box.width_cm;
        parcel.height_cm = box.height_cm;
      }
      setBusy('Versandoptionen werden bei Sendcloud abgefragt …');
      setOptions([]);
      setChosen(null);
      setConfirming(false);
      try {
        const list = await invoke('shipment_options', { shipmentId: s.id, parcel });
        if (!Array.isArray(list) || list.length === 0)
          throw new Error('Sendcloud hat keine Versandoption für diese Sendung — Gewicht/Maße/Adresse prüfen.');
        setOptions(list);
      } finally {
        setBusy(null);
      }
    });

  const buy = () =>
    run(async () => {
      if (!option) return;
      setBusy('Label wird bei Sendcloud gekauft …');
      try {
        const bought = await invoke('buy_label', {
          shipmentId: s.id,
          shippingOptionCode: option.code,
          price: option.price ?? undefined,
          optionName: option.name,
          // the question below named the cancelled orders; "Ja, kaufen" answers it
          confirmCancelled: cancelledWarning(s) !== null,
        });
        onBought(bought);
      } catch (err) {
        setConfirming(false);
        throw err;
      } finally {
        setBusy(null);
      }
    });

  const callRunning = busy !== null || blocked;
  return (
    <div class="purchase-panel">
      <div class="purchase-inputs">
        <label class="purchase-field">
          <span class="toolbar-label">Gewicht (kg)</span>
          <input
            class="field weight-field"
            inputMode="decimal"
            placeholder="1,25"
            value={weight}
            onInput={(e) => setWeight(e.currentTarget.value)}
          />
        </label>
        <label class="purchase-field">
          <span class="toolbar-label">Karton (Vorschlag automatisch)</span>
          <select
            class="field carton-field"
            value={carton === null ? '' : String(carton)}
            onChange={(e) => setCarton(e.currentTarget.value === '' ? null : Number(e.currentTarget.value))}
          >
            <option value="">ohne Maße</option>
            {active.map((p) => (
              <option key={p.id} value={String(p.id)}>
                {cartonLabel(p)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" class="btn" disabled={callRunning} onClick={loadOptions}>
          Versandoptionen laden
        </button>
        {busy && <BusyLabel text={busy} />}
        <span class="toolbar-fill" />
        <span class="muted nowrap">
          {s.item_count} Artikel · Warenwert {formatMoney(s.goods_value)}
        </span>
      </div>
      {options.length > 0 && (
        <ul class="option-list" role="radiogroup" aria-label="Versandoptionen">
          {options.map((o) => (
            <li key={o.code}>
              <label
                class={`option${o.code === chosen ? ' is-chosen' : ''}${tooLightFor(o, parseWeight(weight)) ? ' is-too-light' : ''}`}
              >
                <input
                  type="radio"
                  name={`option-${s.id}`}
                  checked={o.code === chosen}
                  onChange={() => {
                    setChosen(o.code);
                    setConfirming(false);
                  }}
                />
                <span class={o.carrier_name ? 'option-carrier' : 'option-carrier mono'}>
                  {o.carrier_name || o.carrier_code}
                </span>
                <span class="option-name">{o.name}</span>
                {o.is_test && <Badge tone="ok">kostenlos · Test</Badge>}
                {o.max_weight_kg !== null &&
                  (tooLightFor(o, parseWeight(weight)) ? (
                    <span class="option-too-light nowrap">⚠ nur bis {formatKg(o.max_weight_kg)}</span>
                  ) : (
                    <span class="muted nowrap">bis {formatKg(o.max_weight_kg)}</span>
                  ))}
                <span class="option-price">
                  {o.price ? formatMoney(o.price, o.currency || 'EUR') : 'eigener Vertrag'}
                </span>
              </label>
            </li>
          ))}
        </ul>
      )}
      {options.length > 0 && (
        <div class="purchase-confirm">
          {confirming && option ? (
            <>
              <span class="confirm-text">{confirmText(option)}</span>
              {cancelledWarning(s) && <span class="confirm-warning confirm-cancelled">{cancelledWarning(s)}</span>}
              {tooLightFor(option, parseWeight(weight)) && (
                <span class="confirm-warning">
                  Die Sendung wiegt {formatKg(parseWeight(weight) ?? 0)}, diese Option reicht nur bis{' '}
                  {formatKg(option.max_weight_kg ?? 0)} — der Carrier kann das Paket ablehnen oder nachberechnen.
                </span>
              )}
              {realPostageWarning(s, option) && (
                <span class="confirm-warning">
                  Testsendung (Demo-/Mock-Daten): Sendcloud berechnet das Porto trotzdem echt. Für Tests nur Optionen mit
                  „kostenlos · Test“ wählen.
                </span>
              )}
              <span class="toolbar-fill" />
              <button type="button" class="btn btn-primary" disabled={callRunning} onClick={buy}>
                Ja, kaufen
              </button>
              <button type="button" class="btn" disabled={busy !== null} onClick={() => setConfirming(false)}>
                Abbrechen
              </button>
            </>
          ) : (
            <>
              <span class="toolbar-fill" />
              <button
                type="button"
                class="btn btn-primary"
                disabled={!option || callRunning}
                onClick={() => setConfirming(true)}
              >
                Label kaufen
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}
