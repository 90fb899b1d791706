// The shipping view's sums, selections and texts, and the pickups panel's
// summary.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  boughtNotice,
  boughtProblem,
  bookableParcels,
  cancelNotice,
  cancelPending,
  closeCancellationQuestion,
  costText,
  discardQuestion,
  formatKg,
  filterShipments,
  foreignLabelText,
  takeOverQuestion,
  matchesSearch,
  bookedNotice,
  cancelledWarning,
  carrierName,
  confirmText,
  germanDate,
  hasLabel,
  heldOrderCounts,
  isZplLabel,
  isoDate,
  pickupStateOf,
  pickupSummary,
  postageCents,
  printable,
  realPostageWarning,
  outcomeText,
  refusedBookingText,
  reportAllNotice,
  reportable,
  stateBadgeText,
  stateCounts,
  stateOf,
  toggleState,
  tooLightFor,
  type Pickup,
  type PickupPreview,
  type Shipment,
  type ShippingOption,
} from '../src/views/shipping/shipping-logic.ts';

const NBSP = '\u00a0';

function shipment(id: number, over: Partial<Shipment> = {}): Shipment {
  return {
    id,
    status: 'draft',
    buyer_username: 'erika_k',
    buyer_name: null,
    city: null,
    country_code: 'DE',
    item_count: 1,
    weight_kg: null,
    carrier: null,
    shipping_option_code: null,
    tracking_number: null,
    tracking_url: null,
    tracking_reported: false,
    cost: null,
    label_path: null,
    label_error: null,
    goods_value: '0.00',
    pickup_id: null,
    invoice_number: null,
    delivery_note_number: null,
    created_at: '2026-05-03 19:00:00',
    is_test: false,
    has_ebay_order: true,
    ...over,
  };
}

const option = (over: Partial<ShippingOption> = {}): ShippingOption => ({
  code: 'dhl:paket/2kg',
  carrier_code: 'dhl',
  carrier_name: 'DHL',
  name: 'DHL Paket bis 2 kg',
  price: '4.99',
  currency: 'EUR',
  min_weight_kg: null,
  max_weight_kg: 2,
  is_test: false,
  ...over,
});

describe('counters and bulk actions', () => {
  const list = [
    shipment(1, { status: 'purchased', cost: '4.99', tracking_number: 'T1' }),
    shipment(2, { status: 'printed', cost: '3,89', tracking_number: 'T2', tracking_reported: true }),
    shipment(3, { status: 'cancelled', cost: '5.00' }),
    shipment(4, { status: 'reported', cost: '2.70', tracking_number: 'T4', tracking_reported: true }),
    shipment(5, { status: 'purchased' }),
    shipment(6),
    shipment(7, { status: 'cancel_requested', cost: '2.50' }),
    shipment(8, { status: 'purchased', cost: '2.70', tracking_number: 'T8', is_test: true, has_ebay_order: false }),
    // A cancellation without a clear answer counts with those asked for.
    shipment(9, { status: 'cancel_unclear', cost: '3.10' }),
  ];

  it('counts per state in counter order', () => {
    assert.deepEqual(
      stateCounts(list).map((c) => [c.text, c.count]),
      [
        ['Entwurf', 1],
        ['Label gekauft', 3],
        ['Label gedruckt', 1],
        ['Tracking übermittelt', 1],
        ['Stornierung angefragt', 2],
        ['Storniert', 1],
      ],
    );
    assert.deepEqual(
      filterShipments(list, { state: 'cancel_requested', query: '' }).map((s) => s.id),
      [7, 9],
    );
  });
  it('adds the postage in cents, leaving out cancelled labels', () => {
    // A label whose cancellation Sendcloud has not finished (or not clearly answered) still costs.
    assert.equal(postageCents(list), 499 + 389 + 270 + 250 + 270 + 310);
  });
  it('prints bought labels and reports the unreported ones with tracking that hold an eBay order', () => {
    assert.deepEqual(printable(list).map((s) => s.id), [1, 2, 5, 8]);
    assert.deepEqual(reportable(list).map((s) => s.id), [1], 'the demo shipment 8 has nobody to report to');
    assert.equal(reportAllNotice(3, 4, 1), 'Tracking für 2 Sendungen (4 Bestellungen) an eBay übermittelt, 1 fehlgeschlagen.');
    assert.equal(reportAllNotice(2, 2, 0), 'Tracking für 2 Sendungen (2 Bestellungen) an eBay übermittelt.');
  });
  it('marks a label reported to eBay that is not in the reported state', () => {
    assert.equal(stateBadgeText(list[1]), 'Label gedruckt · eBay ✓');
    assert.equal(stateBadgeText(list[3]), 'Tracking übermittelt');
  });
});

describe('the purchase panel', () => {
  it('marks an option whose weight range ends below the parcel', () => {
    const cases: [number | null, number | null, boolean][] = [
      [2, 2.5, true],
      [2, 2, false],
      [2, 0.4, false],
      [null, 30, false],
      [2, null, false],
    ];
    for (const [max, kg, want] of cases) assert.equal(tooLightFor(option({ max_weight_kg: max }), kg), want, `${max} / ${kg}`);
  });
  it('shows a stored weight to the gram', () => {
    const stored: [number, string][] = [[0.2 + 0.4, '0,6 kg'], [1.2345, '1,235 kg'], [2, '2 kg'], [1250.5, '1250,5 kg']];
    for (const [kg, shown] of stored) assert.equal(formatKg(kg), shown, String(kg));
  });
  it('asks before buying and warns of real postage for test data', () => {
    assert.equal(confirmText(option()), `Wirklich kaufen: DHL Paket bis 2 kg für 4,99${NBSP}€?`);
    assert.equal(confirmText(option({ price: null, name: 'Express' })), 'Wirklich kaufen: Express?');
    assert.equal(realPostageWarning(shipment(1, { is_test: true }), option()), true);
    assert.equal(realPostageWarning(shipment(1, { is_test: true }), option({ is_test: true })), false);
    assert.equal(realPostageWarning(shipment(1), option()), false);
  });
  it('says what was bought', () => {
    const bought = { shipment_id: 1, carrier: 'dhl', cost: '4.99', tracking_number: 'JJD1', label_path: '/l', print_job_id: 3 };
    assert.equal(boughtNotice(bought), `Label gekauft (DHL, 4,99${NBSP}€) — Tracking JJD1 — Druckauftrag angelegt.`);
    assert.equal(boughtNotice({ ...bought, cost: null, tracking_number: null }), 'Label gekauft (DHL) — Druckauftrag angelegt.');
    const named: [string, string][] = [
      ['deutsche_post', 'Deutsche Post'],
      ['hermes_de', 'Hermes'],
      ['dhl_express', 'DHL Express'],
      ['bpost', 'BPOST'],
    ];
    for (const [carrier, name] of named) {
      assert.equal(boughtNotice({ ...bought, carrier, cost: '2.70', tracking_number: null }), `Label gekauft (${name}, 2,70${NBSP}€) — Druckauftrag angelegt.`, carrier);
    }
    assert.equal(boughtProblem(bought), null);
  });
  it('says a label taken over as what it is, and offers to cancel it where it is not what was asked', () => {
    const taken = {
      shipment_id: 1,
      carrier: 'dhl',
      cost: null,
      tracking_number: 'JJD1',
      label_path: '/l',
      print_job_id: 3,
      taken_over: true,
      label_option: 'dhl:paket/2kg',
      label_weight_kg: 1.2,
      option_differs: true,
      weight_differs: true,
    };
    assert.equal(
      boughtNotice(taken),
      'Label eines früheren Kaufversuchs übernommen (DHL, dhl:paket/2kg, 1,2 kg) — Tracking JJD1 — Druckauftrag angelegt.',
    );
    const cases: [Partial<typeof taken>, string | null][] = [
      [{}, 'Option dhl:paket/2kg statt DPD Classic und 1,2 kg statt 1,5 kg'],
      [{ option_differs: false }, '1,2 kg statt 1,5 kg'],
      [{ weight_differs: false }, 'Option dhl:paket/2kg statt DPD Classic'],
      [{ option_differs: false, weight_differs: false }, null],
      [{ taken_over: false }, null],
    ];
    for (const [change, differs] of cases) {
      const question = takeOverQuestion(1, { ...taken, ...change }, { option: 'DPD Classic', kg: 1.5 });
      if (differs === null) {
        assert.equal(question, null, JSON.stringify(change));
        continue;
      }
      assert.equal(question?.title, 'Übernommenes Label von Sendung #1 passt nicht zur Eingabe');
      assert.equal(question?.confirmLabel, 'Stornieren');
      assert.ok(question?.text.includes(`: ${differs}.`), `${JSON.stringify(change)}: ${question?.text}`);
    }
  });
  it('names the reference and Sendcloud\'s shipment before buying over another parcel\'s label', () => {
    assert.equal(foreignLabelText(shipment(1)), null);
    assert.match(
      foreignLabelText(shipment(1, { foreign_label: '81234', sendcloud_reference: 'LS-ab-1-1' })) ?? '',
      /^Unter der Referenz LS-ab-1-1 führt Sendcloud ein gültiges Label \(Sendcloud-Sendung 81234\)/,
    );
  });
  it('says at once when a bought label cannot go to a printer', () => {
    const bought = { shipment_id: 1, carrier: 'dhl', cost: null, tracking_number: 'JJD1', label_path: '/l.zpl', print_job_id: null };
    assert.equal(
      boughtProblem({ ...bought, print_problem: 'Das Versandlabel ist im ZPL-Format, aber …' }),
      'Label gekauft (DHL) — Tracking JJD1 — aber nicht gedruckt: Das Versandlabel ist im ZPL-Format, aber …',
    );
    assert.match(boughtProblem(bought) ?? '', /aber nicht gedruckt: kein Druckauftrag angelegt\.$/);
  });
  it('shows a ZPL label itself and hands PDFs to the viewer', () => {
    assert.equal(isZplLabel({ label_path: '/d/labels/versand_3.zpl' }), true);
    assert.equal(isZplLabel({ label_path: '/d/labels/versand_3.pdf' }), false);
    assert.equal(isZplLabel({ label_path: '/d/labels/versand_3.ZPL' }), false, 'as the print queue: capitals are a PDF');
    assert.equal(isZplLabel({ label_path: null }), false);
  });
  it('names an open purchase in the discard question', () => {
    const plain = discardQuestion(shipment(4, { buyer_username: 'vintage_sammler' }));
    assert.equal(plain.title, 'Sendung #4 (vintage_sammler) verwerfen?');
    assert.equal(plain.text, 'Der Entwurf wird gelöscht; seine Positionen gehen zurück in den Packmodus.');
    const open = discardQuestion(shipment(4, { buyer_username: 'vintage_sammler', purchase_open: true }));
    assert.equal(open.title, plain.title);
    assert.match(open.text, /^Für diese Sendung ist ein Labelkauf offen: vor dem Verwerfen wird bei Sendcloud nachgesehen/);
  });
  it('shows the cost as such and says how far a cancellation got', () => {
    assert.equal(costText({ cost: '4.99', status: 'printed' }), `Kosten 4,99${NBSP}€`);
    assert.equal(costText({ cost: null, status: 'draft' }), 'Kosten –');
    // A cancelled label is no cost due.
    assert.equal(costText({ cost: '4.99', status: 'cancelled' }), 'Kosten entfallen');
    assert.equal(costText({ cost: '4.99', status: 'cancel_requested' }), `Kosten 4,99${NBSP}€`);
    assert.deepEqual(discardQuestion(shipment(7, { status: 'draft', buyer_username: 'anna' })), {
      title: 'Sendung #7 (anna) verwerfen?',
      text: 'Der Entwurf wird gelöscht; seine Positionen gehen zurück in den Packmodus.',
    });
    const cancelled = discardQuestion(shipment(7, { status: 'cancelled', buyer_username: null }));
    assert.equal(cancelled.title, 'Stornierte Sendung #7 verwerfen?');
    assert.doesNotMatch(cancelled.text, /Entwurf/);
    assert.equal(cancelNotice(3, { status: 'cancelled' }), 'Sendung #3 storniert.');
    assert.equal(
      cancelNotice(3, { status: 'cancel_requested' }),
      'Stornierung von Sendung #3 bei Sendcloud angefragt — „Storno-Stand prüfen“ zeigt, wann sie durch ist.',
    );
    assert.equal(stateBadgeText(shipment(1, { status: 'cancel_requested' })), 'Stornierung angefragt');
    // An unclear outcome is no success: it comes as a warning.
    assert.deepEqual(cancelNotice(3, { status: 'cancel_unclear' }), {
      warning:
        'Storno von Sendung #3 unklar: Sendcloud hat nicht klar geantwortet. „Storno-Stand prüfen“ fragt nach, ob es durch ist; bis dahin wird das Label nicht gedruckt.',
    });
    // Closing a cancellation Sendcloud no longer knows asks first and says what to look for in its panel.
    const close = closeCancellationQuestion({ id: 4, buyer_username: 'erika_k', tracking_number: 'JJD0001' });
    assert.equal(close.title, 'Storno von Sendung #4 (erika_k) abschließen?');
    assert.match(close.text, /^Bitte zuerst im Sendcloud-Panel nach der Sendung mit der Trackingnummer JJD0001 suchen\. Nur wenn sie dort storniert ist oder nicht mehr auftaucht/);
    assert.match(closeCancellationQuestion({ id: 4, buyer_username: null, tracking_number: null }).text, /^Bitte zuerst im Sendcloud-Panel nach der Sendung suchen\./);
    assert.equal(stateBadgeText(shipment(1, { status: 'cancel_unclear' })), 'Storno unklar — Stand prüfen');
    assert.equal(stateOf('cancel_unclear').tone, 'warn');
    // Neither pending state offers the label as valid; both offer the state check.
    for (const status of ['cancel_requested', 'cancel_unclear']) {
      assert.equal(hasLabel(shipment(1, { status })), false, status);
      assert.equal(cancelPending(shipment(1, { status })), true, status);
    }
    assert.equal(cancelPending(shipment(1, { status: 'purchased' })), false);
    // CREATED at Sendcloud: sent to the carrier, not confirmed by it.
    assert.equal(pickupStateOf('confirmed').text, 'an Spediteur übermittelt');
  });
});

describe('orders that should not go out', () => {
  it('badges cancelled first, then open requests, then unpaid; paid orders none', () => {
    assert.deepEqual(heldOrderCounts(shipment(1)), []);
    assert.deepEqual(heldOrderCounts(shipment(1, { cancelled_orders: 0, cancel_requested_orders: 0, unpaid_orders: 0 })), []);
    assert.deepEqual(heldOrderCounts(shipment(1, { unpaid_orders: 2, cancelled_orders: 1 })), [
      ['cancelled', 1],
      ['pending', 2],
    ]);
  });
  it('the purchase asks only about cancelled orders', () => {
    assert.equal(cancelledWarning(shipment(1, { unpaid_orders: 1, cancel_requested_orders: 1 })), null);
    assert.equal(
      cancelledWarning(shipment(1, { cancelled_orders: 1 })),
      'Achtung: Die Sendung enthält eine stornierte Bestellung. Trotzdem ein Label kaufen und verschicken?',
    );
    assert.equal(
      cancelledWarning(shipment(1, { cancelled_orders: 3 })),
      'Achtung: Die Sendung enthält 3 stornierte Bestellungen. Trotzdem ein Label kaufen und verschicken?',
    );
  });
});

describe('the pickups panel', () => {
  const preview = (groups: [string, number, boolean][]): PickupPreview => ({
    groups: groups.map(([carrier_code, parcel_count, supported]) => ({
      carrier_code,
      parcel_count,
      supported,
      shipment_ids: [],
      total_weight_kg: 0,
    })),
    suggested_date: '2026-05-11',
    sender_ok: true,
  });
  const pickup = (status: string): Pickup => ({
    id: 1,
    carrier_code: 'dhl',
    start_at: '',
    end_at: '',
    parcel_count: 1,
    total_weight_kg: 1,
    status,
    provider_status: null,
    provider_pickup_id: null,
    tracking_number: null,
    error: null,
  });

  it('sums up what waits', () => {
    assert.equal(pickupSummary(null, []), '…');
    assert.equal(
      pickupSummary(preview([['dhl', 2, true], ['dpd', 1, true], ['gls', 4, false]]), []),
      '3 Pakete bei 2 Carriern warten auf Abholung',
    );
    assert.equal(pickupSummary(preview([['dhl', 1, true]]), [pickup('confirmed')]), '1 Paket bei 1 Carrier wartet auf Abholung · 1 Abholauftrag offen');
    assert.equal(pickupSummary(preview([['sendcloud', 3, false]]), []), 'nur Briefe offen — keine Abholung nötig');
    assert.equal(
      pickupSummary(preview([]), [pickup('requested'), pickup('confirmed'), pickup('cancelled'), pickup('failed')]),
      'keine offenen Pakete · 2 Abholaufträge offen',
    );
    assert.equal(bookableParcels(preview([['dhl', 2, true], ['gls', 4, false]])), 2);
    assert.equal(bookableParcels(null), 0);
  });
  it('names carriers and weights', () => {
    assert.equal(carrierName('dhl_de'), 'DHL');
    assert.equal(carrierName('hermes_de'), 'Hermes');
    assert.equal(carrierName('gls_it'), 'GLS_IT');
    // pickup weights as every weight on the page: to the gram, without trailing zeros
    assert.equal(formatKg(1.25), '1,25 kg');
    assert.equal(formatKg(1.2), '1,2 kg');
    assert.equal(formatKg(0), '0 kg');
  });
  it('shows the pickup day in the German form and sends it in the backend\'s', () => {
    assert.equal(germanDate('2026-12-18'), '18.12.2026');
    const cases: [string, string | null][] = [
      ['18.12.2026', '2026-12-18'], [' 1.2.2027 ', '2027-02-01'], ['29.02.28', '2028-02-29'],
      ['29.02.2027', null], ['2026-12-18', null], ['18.12.', null], ['', null],
    ];
    for (const [text, iso] of cases) assert.equal(isoDate(text), iso, text);
  });
  it('reports a booking', () => {
    const ok = { carrier_code: 'dhl', ok: true, message: 'Abholung für 1 Paket angemeldet.' };
    const refused = { carrier_code: 'gls', ok: false, message: 'keine Abholung möglich' };
    assert.equal(bookedNotice([ok, refused]), '1 Abholauftrag angemeldet.');
    assert.equal(bookedNotice([refused]), null);
    // Each carrier by its name, never by its code.
    assert.equal(outcomeText(ok), 'DHL: Abholung für 1 Paket angemeldet.');
    assert.equal(
      refusedBookingText([refused, { ...refused, carrier_code: 'sendcloud', message: 'nein' }, { ...refused, carrier_code: 'x_post', message: 'nein' }]),
      'GLS: keine Abholung möglich · Sendcloud-Brief: nein · X_POST: nein',
    );
    assert.equal(refusedBookingText([]), 'Kein Abholauftrag angelegt.');
  });
});

describe('filtering and searching the shipments', () => {
  const list = [
    shipment(7, { buyer_username: 'vintage_sammler', buyer_name: 'Anna Müller', status: 'purchased', tracking_number: '00340434161094042557' }),
    shipment(12, { buyer_username: 'tcg.paul', buyer_name: 'Paul Weber', status: 'draft', sequence_nos: [3, 47] }),
    shipment(120, { buyer_username: 'Paula_77', buyer_name: null, status: 'purchased', tracking_number: 'H1234567890' }),
    shipment(3, { buyer_username: null, buyer_name: null, status: 'cancelled' }),
  ];
  const ids = (state: string | null, query: string) => filterShipments(list, { state, query }).map((s) => s.id);

  it('finds shipments by number, buyer and tracking number', () => {
    const cases: [string, number[]][] = [
      ['', [7, 12, 120, 3]],
      ['   ', [7, 12, 120, 3]],
      ['#12', [12]], // the number only, not 120
      ['#012', [12]],
      ['# 12', [12]],
      ['12', [12, 120]], // bare digits: the number, and in a tracking number ("H1234567890")
      ['#99', []],
      ['#047', [12]], // the running number of an item inside
      ['3', [7, 12, 120, 3]], // an item's number, the shipment's number, digits of tracking numbers
      ['#3', [12, 3]],
      ['PAUL', [12, 120]], // user name and name, case ignored
      ['anna mül', [7]], // spaces ignored
      ['0034 0434', [7]], // a tracking number as printed, in groups
      ['h123', [120]],
      ['#', []],
      ['niemand', []],
    ];
    for (const [query, expected] of cases) assert.deepEqual(ids(null, query), expected, JSON.stringify(query));
  });
  it('filters by state, together with the search', () => {
    assert.deepEqual(ids('purchased', ''), [7, 120]);
    assert.deepEqual(ids('purchased', 'paul'), [120]);
    assert.deepEqual(ids('reported', ''), []);
    assert.deepEqual(ids('draft', '#7'), []);
    // Without a filter the list stays the same object: the virtual list keeps its measurements.
    assert.equal(filterShipments(list, { state: null, query: '' }), list);
    assert.equal(matchesSearch(list[3], 'x'), false);
  });
  it('a click on the chosen pill clears the filter', () => {
    assert.equal(toggleState(null, 'draft'), 'draft');
    assert.equal(toggleState('draft', 'printed'), 'printed');
    assert.equal(toggleState('draft', 'draft'), null);
  });
});
