// One shipment of the "Versand" list: who gets it, its state and cost, its
// facts, the buttons of its state, the ZPL label's texts on request and,
// while open, the purchase panel. Every text from Sendcloud or eBay is shown
// as text, never as markup.
import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { useState } from 'preact/hooks';
import { Badge, BusyLabel, PaymentBadge, useConfirm } from '../../components';
import { counted, formatMoney, formatShortDateTime, isForeign } from '../../format';
import { invoke } from '../../ipc';
import type { RunAction, WarningNote } from '../../records';
import type { LabelPreview } from './shipping-records';
import { PurchasePanel } from './PurchasePanel';
import {
  buyable,
  CANCEL_NOT_FOUND_TEXT,
  cancelNotice,
  cancelPending,
  closeCancellationQuestion,
  PURCHASE_OPEN_TEXT,
  carrierName,
  costText,
  discardQuestion,
  formatKg,
  hasLabel,
  heldOrderCounts,
  isZplLabel,
  stateBadgeText,
  stateOf,
  takeOverQuestion,
  type BoughtLabel,
  type PackageSize,
  type Shipment,
  whoOf,
} from './shipping-logic';
import styles from './shipping.module.css';

/** What a card asks of the view. */
export interface CardActions {
  toggle: (id: number) => void;
  act: (id: number, text: string, action: () => Promise<string | WarningNote>) => Promise<void>;
  bought: (id: number, bought: BoughtLabel) => void;
  /** something changed without a notice of its own (a purchase that failed): the list reloads */
  changed: () => void;
  run: RunAction;
}

type Act = (text: string, action: () => Promise<string | WarningNote>) => Promise<void>;

// A card draws again only when its shipment, its open state or its busy text changed.
export const ShipmentCard = memo(function ShipmentCard({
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
  const confirm = useConfirm();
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
        class={`${styles.linkButton} mono`}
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
  // Warnings take lines of their own and wrap: the seller must be able to read them whole (a refusal from
  // Sendcloud can run to a few sentences).
  const warnings: { key: string; text: string }[] = [];
  if (s.purchase_open) warnings.push({ key: 'open', text: PURCHASE_OPEN_TEXT });
  if (s.cancel_not_found) warnings.push({ key: 'not-found', text: CANCEL_NOT_FOUND_TEXT });
  if (s.label_error) warnings.push({ key: 'error', text: s.label_error });

  return (
    <li class={isOpen ? 'card is-open' : 'card'} data-shipment={s.id} data-status={s.status}>
      <div class={styles.shipmentHead}>
        <div class={styles.shipmentWho}>
          <span class={`${styles.shipmentId} mono`}>#{s.id}</span>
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
        <div class={styles.shipmentSide}>
          <span
            class={styles.shipmentCost}
            title={s.status === 'cancelled' && s.cost ? `Label storniert — ${formatMoney(s.cost)} zählen nicht zum Porto.` : undefined}
          >
            {costText(s)}
          </span>
          <Badge tone={state.tone}>{stateBadgeText(s)}</Badge>
          <span class={`${styles.shipmentTime} muted`}>{formatShortDateTime(s.created_at)}</span>
        </div>
      </div>
      <div class={styles.shipmentActions}>
        <div class={`${styles.shipmentFacts} muted`}>
          {facts.map((f, i) => (
            <span key={i}>
              {i > 0 && <span class={styles.sep}> · </span>}
              {f}
            </span>
          ))}
        </div>
        <span class={styles.shipmentButtons}>
          {busy && <BusyLabel text={busy} />}
          {buyable(s) && (
            <>
              <button type="button" class="btn btn-small btn-primary" disabled={disabled} onClick={onToggle}>
                {isOpen ? 'Schließen' : 'Label kaufen …'}
              </button>
              <button
                type="button"
                class="btn btn-small"
                title={`${s.status === 'cancelled' ? 'Stornierte Sendung' : 'Entwurf'} verwerfen, Positionen zurück in den Packmodus`}
                disabled={disabled}
                onClick={async () => {
                  const yes = await confirm({ ...discardQuestion(s), confirmLabel: 'Verwerfen' });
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
                    return `Tracking für ${counted(r.orders_reported, 'Bestellung', 'Bestellungen')} an eBay übermittelt.`;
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
                  const yes = await confirm({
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
          {cancelPending(s) && (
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
          {s.cancel_not_found && (
            <button
              type="button"
              class="btn btn-small"
              title="Erst im Sendcloud-Panel nachsehen, ob die Sendung dort storniert oder verschwunden ist"
              disabled={disabled}
              onClick={async () => {
                const yes = await confirm({ ...closeCancellationQuestion(s), confirmLabel: 'Als storniert abschließen' });
                if (yes)
                  act('Storno wird abgeschlossen …', async () => {
                    await invoke('close_lost_cancellation', { shipmentId: s.id });
                    return `Storno von Sendung #${s.id} abgeschlossen — die Sendung gilt als storniert.`;
                  });
              }}
            >
              Als storniert abschließen …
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
      {warnings.length > 0 && (
        <ul class={styles.shipmentWarnings} aria-label="Hinweise">
          {warnings.map((w) => (
            <li key={w.key} class={styles.shipmentError}>
              ⚠ {w.text}
            </li>
          ))}
        </ul>
      )}
      {preview && <ZplPreview shipmentId={s.id} preview={preview} onClose={() => setPreview(null)} />}
      {isOpen && (
        <PurchasePanel
          shipment={s}
          sizes={sizes}
          blocked={anyRunning}
          onBought={(bought, asked) => {
            actions.bought(s.id, bought);
            // A label taken over as an earlier attempt bought it: where that is not what was asked, cancelling is offered.
            const question = takeOverQuestion(s.id, bought, asked);
            if (question)
              void confirm(question).then((yes) => {
                if (yes) void cancel('Übernommenes Label wird bei Sendcloud storniert …')();
              });
          }}
          onFailed={actions.changed}
          run={actions.run}
        />
      )}
    </li>
  );
});

/** A ZPL label as the page can show it: the texts it prints, and its program on request. */
function ZplPreview({ shipmentId, preview, onClose }: { shipmentId: number; preview: LabelPreview; onClose: () => void }) {
  return (
    <div class={styles.labelPreview} role="region" aria-label={`ZPL-Label #${shipmentId}`}>
      <div class={styles.labelPreviewHead}>
        <strong>ZPL-Label #{shipmentId}</strong>
        <span class="toolbar-fill" />
        <button type="button" class="btn btn-small" onClick={onClose}>
          Schließen
        </button>
      </div>
      <p class={`muted ${styles.labelPreviewNote}`}>
        Dieses Label ist im ZPL-Format: Befehle für Zebra-kompatible Etikettendrucker, kein Bild. Darauf steht:
      </p>
      {preview.fields.length > 0 ? (
        <ul class={styles.labelPreviewFields}>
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
      <details class={styles.labelPreviewProgram}>
        <summary>ZPL-Befehle anzeigen</summary>
        <pre class="mono">{preview.program ?? ''}</pre>
        {preview.cut && <p class="muted">… gekürzt (die Datei ist länger).</p>}
      </details>
    </div>
  );
}
