// The purchase panel of an open draft: weight and carton, the shipping
// options Sendcloud offers for them, and the purchase after a question that
// names what may go wrong (cancelled orders, too light an option, real postage
// on test data, another parcel's label under the last reference).
import { useEffect, useRef, useState } from 'preact/hooks';
import { Badge, BusyLabel } from '../../components';
import { formatMoney } from '../../format';
import { FieldProblem, useNumberInput } from '../../forms/NumberField';
import { NUMBER_RULES, numberText } from '../../forms/numbers';
import { invoke } from '../../ipc';
import type { RunAction } from '../../records';
import {
  cancelledWarning,
  cartonLabel,
  confirmText,
  foreignLabelText,
  formatKg,
  realPostageWarning,
  tooLightFor,
  type AskedPurchase,
  type BoughtLabel,
  type PackageSize,
  type Shipment,
  type ShippingOption,
} from './shipping-logic';
import styles from './shipping.module.css';

export function PurchasePanel({
  shipment: s,
  sizes,
  blocked,
  onBought,
  onFailed,
  run,
}: {
  shipment: Shipment;
  sizes: readonly PackageSize[];
  blocked: boolean;
  onBought: (bought: BoughtLabel, asked: AskedPurchase) => void;
  /** a purchase that bought nothing may still have left a mark (an open purchase): the list reloads */
  onFailed: () => void;
  run: RunAction;
}) {
  const [weight, setWeight] = useState(() => numberText(s.weight_kg));
  const [carton, setCarton] = useState<number | null>(null);
  const [options, setOptions] = useState<ShippingOption[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  // Only the newest suggestion may choose the carton.
  const suggestion = useRef(0);

  const weightField = useNumberInput(weight, setWeight, NUMBER_RULES.parcelWeight);
  const kg = weightField.reading.ok ? weightField.reading.value : null;

  useEffect(() => {
    if (kg === null) return;
    const ask = ++suggestion.current;
    invoke('suggest_package', { shipmentId: s.id, weightKg: kg }).then(
      (answer) => {
        if (ask === suggestion.current && answer?.package?.id != null) setCarton(answer.package.id);
      },
      () => {},
    );
  }, [kg, s.id]);

  const active = sizes.filter((p) => p.active);
  const option = options.find((o) => o.code === chosen) ?? null;

  const loadOptions = () => {
    if (!weightField.confirm() || kg === null) return;
    void run(async () => {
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
  };

  /** `foreign`: the seller's word on another parcel's label under the last reference. */
  const buy = (foreign?: 'other_parcel' | 'this_parcel') =>
    run(async () => {
      if (!option) return;
      setBusy(foreign === 'this_parcel' ? 'Label wird bei Sendcloud übernommen …' : 'Label wird bei Sendcloud gekauft …');
      try {
        const bought = await invoke('buy_label', {
          shipmentId: s.id,
          shippingOptionCode: option.code,
          price: option.price ?? undefined,
          optionName: option.name,
          // the question below named the cancelled orders; "Ja, kaufen" answers it
          confirmCancelled: cancelledWarning(s) !== null,
          foreignLabel: foreign,
        });
        onBought(bought, { option: option.name, kg });
      } catch (err) {
        setConfirming(false);
        // Whatever the answer, the card shows what the purchase left behind ("Kauf offen", the refusal).
        onFailed();
        throw err;
      } finally {
        setBusy(null);
      }
    });
  const foreign = foreignLabelText(s);

  const callRunning = busy !== null || blocked;
  return (
    <div class={styles.purchasePanel}>
      <div class={styles.purchaseInputs}>
        <div class={styles.purchaseField}>
          <label class="toolbar-label" for={`weight-${s.id}`}>
            Gewicht (kg)
          </label>
          <input {...weightField.input} id={`weight-${s.id}`} class={`field ${styles.weightField}`} placeholder="1,25" />
          <FieldProblem field={weightField} />
        </div>
        <label class={styles.purchaseField}>
          <span class="toolbar-label">Karton (Vorschlag automatisch)</span>
          <select
            class={`field ${styles.cartonField}`}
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
        <ul class={styles.optionList} role="radiogroup" aria-label="Versandoptionen">
          {options.map((o) => (
            <li key={o.code}>
              <label
                class={`${styles.option}${o.code === chosen ? ' is-chosen' : ''}${tooLightFor(o, kg) ? ' is-too-light' : ''}`}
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
                <span class={o.carrier_name ? styles.optionCarrier : `${styles.optionCarrier} mono`}>
                  {o.carrier_name || o.carrier_code}
                </span>
                <span class={styles.optionName}>{o.name}</span>
                {o.is_test && <Badge tone="ok">kostenlos · Test</Badge>}
                {o.max_weight_kg !== null &&
                  (tooLightFor(o, kg) ? (
                    <span class={`${styles.optionTooLight} nowrap`}>⚠ nur bis {formatKg(o.max_weight_kg)}</span>
                  ) : (
                    <span class="muted nowrap">bis {formatKg(o.max_weight_kg)}</span>
                  ))}
                <span class={styles.optionPrice}>
                  {o.price ? formatMoney(o.price, o.currency || 'EUR') : 'eigener Vertrag'}
                </span>
              </label>
            </li>
          ))}
        </ul>
      )}
      {options.length > 0 && (
        <div class={styles.purchaseConfirm}>
          {confirming && option ? (
            <>
              <span class="confirm-text">{confirmText(option)}</span>
              {cancelledWarning(s) && <span class={`${styles.confirmWarning} ${styles.confirmCancelled}`}>{cancelledWarning(s)}</span>}
              {tooLightFor(option, kg) && (
                <span class={styles.confirmWarning}>
                  Die Sendung wiegt {formatKg(kg ?? 0)}, diese Option reicht nur bis{' '}
                  {formatKg(option.max_weight_kg ?? 0)} — der Carrier kann das Paket ablehnen oder nachberechnen.
                </span>
              )}
              {realPostageWarning(s, option) && (
                <span class={styles.confirmWarning}>
                  Testsendung (Demo-/Mock-Daten): Sendcloud berechnet das Porto trotzdem echt. Für Tests nur Optionen mit
                  „kostenlos · Test“ wählen.
                </span>
              )}
              {foreign && <span class={`${styles.confirmWarning} ${styles.confirmCancelled}`}>{foreign}</span>}
              <span class="toolbar-fill" />
              {foreign ? (
                <>
                  <button
                    type="button"
                    class="btn"
                    title="Das Label unter der Referenz gehört zu diesem Paket: es wird übernommen, nichts neu gekauft"
                    disabled={callRunning}
                    onClick={() => buy('this_parcel')}
                  >
                    Gehört zu diesem Paket — übernehmen
                  </button>
                  <button type="button" class="btn btn-primary" disabled={callRunning} onClick={() => buy('other_parcel')}>
                    Gehört zu anderem Paket — neu kaufen
                  </button>
                </>
              ) : (
                <button type="button" class="btn btn-primary" disabled={callRunning} onClick={() => buy()}>
                  Ja, kaufen
                </button>
              )}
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
