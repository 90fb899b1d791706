import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { CustomerGroup, OrderItemRow } from '../src/records';
import {
  answerFlash,
  applyFinish,
  applyMark,
  applyScan,
  buyerOpenedBy,
  buyerOrder,
  canFinish,
  finishText,
  flashDuration,
  itemClasses,
  judgeRescan,
  packCounts,
  packRows,
  nextOpenBuyer,
  scanFlash,
  SOUNDS,
  type FinishAnswer,
  type PackRow,
} from '../src/views/packing/packing-logic';
import { formatFigure } from '../src/format';
import { NUMBER_RULES, numberValue } from '../src/forms/numbers';

function item(
  id: number,
  seq: number | null,
  state: { packed?: boolean; deferred?: boolean; shipment?: number; payment?: string } = {},
): OrderItemRow {
  return {
    id,
    sequence_no: seq,
    title: `Artikel ${id}`,
    unit_price: '10.00',
    sold_format: 'AUCTION',
    storage_slot: null,
    printed_at: null,
    print_status: null,
    packed_at: state.packed ? '2026-12-03 13:05:00' : null,
    deferred_at: state.deferred ? '2026-12-03 13:00:00' : null,
    shipment_id: state.shipment ?? null,
    payment_status: state.payment ?? 'paid',
  };
}

function group(buyerId: number, items: OrderItemRow[], itemCount = items.length): CustomerGroup {
  return {
    buyer_id: buyerId,
    username: `kunde_${buyerId}`,
    full_name: null,
    city: null,
    country_code: 'DE',
    order_count: 1,
    item_count: itemCount,
    total: '0.00',
    currency: 'EUR',
    sequence_numbers: [],
    items,
  };
}

describe('item classes of the open buyer', () => {
  it('splits open, deferred and packed, each by running number (none counts as 0)', () => {
    const c = itemClasses([
      item(1, 12),
      item(2, 3, { packed: true }),
      item(3, null),
      item(4, 7, { deferred: true }),
      item(5, 1, { packed: true, shipment: 9 }),
      item(6, 5),
    ]);
    assert.deepEqual(c.open.map((i) => i.id), [3, 6, 1]);
    assert.deepEqual(c.deferred.map((i) => i.id), [4]);
    assert.deepEqual(c.packed.map((i) => i.id), [5, 2]);
  });
  it('items of cancelled orders wait for nothing: not open, not deferred, packed only when packed anyway', () => {
    const c = itemClasses([
      item(1, 4, { payment: 'cancelled' }),
      item(2, 2, { payment: 'cancelled', deferred: true }),
      item(3, 3, { payment: 'cancelled', packed: true }),
      item(4, 1, { payment: 'pending' }),
      item(5, 5, { payment: 'cancel_requested', deferred: true }),
    ]);
    assert.deepEqual(c.open.map((i) => i.id), [4]);
    assert.deepEqual(c.deferred.map((i) => i.id), [5]);
    assert.deepEqual(c.packed.map((i) => i.id), [3]);
    assert.deepEqual(c.cancelled.map((i) => i.id), [2, 1]);
    assert.deepEqual(packCounts(
      [item(1, 4, { payment: 'cancelled' }), item(3, 3, { payment: 'cancelled', packed: true }), item(4, 1)],
    ), { packed: 1, total: 2 });
  });
});

describe('buyer list order', () => {
  it('most unpacked items first (deferred counts as unpacked), ties by item count', () => {
    const groups = [
      group(1, [item(1, 1, { packed: true }), item(2, 2, { packed: true })]), // 0 unpacked
      group(2, [item(3, 3), item(4, 4, { deferred: true })]), // 2 unpacked
      group(3, [item(5, 5)], 1), // 1 unpacked, 1 item
      group(4, [item(6, 6), item(7, 7, { packed: true })], 5), // 1 unpacked, 5 items (quantities)
    ];
    assert.deepEqual(buyerOrder(groups).map((g) => g.buyer_id), [2, 4, 3, 1]);
    assert.deepEqual(groups.map((g) => g.buyer_id), [1, 2, 3, 4], 'the input stays as it was');
  });
});

describe('scan answers', () => {
  const cases: [string, 'ok' | 'warn' | 'error', number][] = [
    ['ok', 'ok', 700],
    ['already_packed', 'warn', 1400],
    ['wrong_session', 'warn', 1400],
    ['needs_confirmation', 'warn', 1400],
    ['wrong_customer', 'error', 1400],
    ['unknown', 'error', 1400],
    ['something_new', 'error', 1400],
  ];
  for (const [status, flash, ms] of cases) {
    it(`${status} → ${flash}, ${ms} ms`, () => {
      assert.equal(scanFlash(status), flash);
      assert.equal(flashDuration(scanFlash(status)), ms);
    });
  }

  it('a held item packed on purpose sounds the warning; a paid one the hit', () => {
    const packed = (payment_status: string) => ({ status: 'ok', message: '', item: { id: 1, buyer_id: 1, payment_status } });
    assert.equal(answerFlash(packed('paid')), 'ok');
    for (const state of ['cancelled', 'cancel_requested', 'pending']) assert.equal(answerFlash(packed(state)), 'warn', state);
    assert.equal(answerFlash({ status: 'needs_confirmation', message: '', item: null }), 'warn');
    assert.equal(answerFlash({ status: 'unknown', message: '', item: null }), 'error');
  });

  it('a hit or a held item of another buyer opens that buyer; nothing else changes the shown one', () => {
    const answer = (status: string, buyer: number | null) => ({
      status,
      message: '',
      item: buyer === null ? null : { id: 7, buyer_id: buyer },
    });
    const cases: [string, number | null, number | null, number | null][] = [
      ['ok', 4, null, 4],
      ['needs_confirmation', 4, null, 4],
      // the backend answers a hit for another buyer once the shown one's parcel is made
      ['ok', 4, 2, 4],
      ['needs_confirmation', 4, 2, 4],
      ['ok', 2, 2, null],
      ['wrong_customer', 4, 2, null],
      ['already_packed', 4, null, null],
      ['wrong_session', 4, 2, null],
      ['unknown', null, 2, null],
      ['ok', null, null, null],
    ];
    for (const [status, itemBuyer, shown, want] of cases)
      assert.equal(buyerOpenedBy(answer(status, itemBuyer), shown), want, `${status} of ${itemBuyer} with ${shown} shown`);
  });

  describe('scanning a warned code again', () => {
    const held = { code: '#4', at: 50_000 };
    const cases: [string, string, number, 'same' | 'confirm' | 'new'][] = [
      ['a double read at once is the same scan', '#4', 50_080, 'same'],
      ['a read queued before the warning came is the same scan', '#4', 49_950, 'same'],
      ['just under a second is the same scan', '#4', 50_999, 'same'],
      ['a second later confirms', '#4', 51_000, 'confirm'],
      ['ten seconds later still confirms', '#4', 60_000, 'confirm'],
      ['later than ten seconds warns anew', '#4', 60_001, 'new'],
      ['another code is a scan of its own', '#9', 51_500, 'new'],
    ];
    for (const [title, code, at, want] of cases) it(title, () => assert.equal(judgeRescan(held, code, at), want));
    it('without a warning every scan is new', () => assert.equal(judgeRescan(null, '#4', 50_080), 'new'));
  });

  it('sounds: ok one high sine, warn one square, error two low squares 0.26 s apart', () => {
    assert.deepEqual(SOUNDS.ok, [{ type: 'sine', frequency: 1046, start: 0, duration: 0.12 }]);
    assert.deepEqual(SOUNDS.warn, [{ type: 'square', frequency: 660, start: 0, duration: 0.15 }]);
    assert.deepEqual(
      SOUNDS.error.map((t) => [t.type, t.frequency, t.start, t.duration]),
      [
        ['square', 196, 0, 0.2],
        ['square', 196, 0.26, 0.2],
      ],
    );
  });
});

describe('weight and finishing', () => {

  it('finish is possible only with nothing open, a packed item without shipment, and no finish running', () => {
    assert.equal(canFinish(null, false), false, 'no buyer open');
    assert.equal(canFinish([item(1, 1, { packed: true }), item(2, 2)], false), false, 'an item is open');
    assert.equal(canFinish([item(1, 1, { packed: true }), item(2, 2, { deferred: true })], false), true, 'rest deferred');
    assert.equal(canFinish([item(1, 1, { packed: true })], true), false, 'finish running');
    assert.equal(canFinish([item(1, 1, { packed: true, shipment: 4 })], false), false, 'all already shipped');
    assert.equal(canFinish([item(1, 1, { deferred: true })], false), false, 'nothing packed');
    assert.equal(canFinish([item(1, 1, { packed: true, payment: 'cancelled' })], false), false, 'only a cancelled one packed');
    assert.equal(canFinish([item(1, 1, { packed: true }), item(2, 2, { payment: 'cancelled' })], false), true,
      'a cancelled item does not keep the buyer open');
    assert.equal(canFinish([item(1, 1, { packed: true }), item(2, 2, { payment: 'pending' })], false), false,
      'an unpaid item is still open');
  });

  const answer = (over: Partial<FinishAnswer> = {}): FinishAnswer => ({
    shipment_id: 17,
    items: 3,
    delivery_note: null,
    delivery_note_queued: false,
    delivery_note_error: null,
    ...over,
  });
  const texts: [string, FinishAnswer, string, string][] = [
    ['weight as typed', answer(), '1,25', 'Sendung #17 angelegt: 3 Positionen, 1,25 kg. Label kaufen unter Versand (Strg+4).'],
    ['no weight', answer(), '', 'Sendung #17 angelegt: 3 Positionen. Label kaufen unter Versand (Strg+4).'],
    ['weight 0', answer(), '0', 'Sendung #17 angelegt: 3 Positionen. Label kaufen unter Versand (Strg+4).'],
    [
      'note queued',
      answer({ delivery_note: 'LS-0001', delivery_note_queued: true }),
      '',
      'Sendung #17 angelegt: 3 Positionen. Label kaufen unter Versand (Strg+4). Lieferschein LS-0001 wird gedruckt.',
    ],
    [
      'note created, queueing failed',
      answer({ delivery_note: 'LS-0001', delivery_note_error: 'Datenbank gesperrt' }),
      '',
      'Sendung #17 angelegt: 3 Positionen. Label kaufen unter Versand (Strg+4). Lieferschein LS-0001 erzeugt. ⚠ Lieferschein: Datenbank gesperrt',
    ],
    [
      'one cancelled item left out',
      answer({ cancelled_left_out: 1 }),
      '',
      'Sendung #17 angelegt: 3 Positionen. Label kaufen unter Versand (Strg+4). 1 Position einer stornierten Bestellung bleibt draußen — zurück ins Lager.',
    ],
    [
      'two cancelled items left out',
      answer({ cancelled_left_out: 2 }),
      '',
      'Sendung #17 angelegt: 3 Positionen. Label kaufen unter Versand (Strg+4). 2 Positionen stornierter Bestellungen bleiben draußen — zurück ins Lager.',
    ],
  ];
  for (const [title, a, typed, want] of texts) {
    it(`finish text: ${title}`, () => assert.equal(finishText(a, typed, numberValue(typed, NUMBER_RULES.packWeight), 'Strg+'), want));
  }
});

describe('answers applied to the loaded groups before the reload', () => {
  const NOW = '2026-12-03 14:00:00';
  const groups = () => [group(1, [item(1, 1), item(2, 2, { deferred: true })]), group(2, [item(3, 3), item(4, 4, { packed: true })])];
  const state = (gs: CustomerGroup[]) =>
    gs.flatMap((g) => g.items.map((i) => [i.id, i.packed_at ? 'P' : '-', i.deferred_at ? 'D' : '-', i.shipment_id ?? null]));
  const scan = (status: string, id: number, buyer: number) => ({
    status,
    message: '',
    item: { id, buyer_id: buyer, packed_at: status === 'ok' ? NOW : null },
  });

  const cases: { title: string; change: (gs: CustomerGroup[]) => CustomerGroup[]; want: unknown[][] }[] = [
    {
      title: 'a hit packs the item',
      change: (gs) => applyScan(gs, scan('ok', 3, 2)),
      want: [[1, '-', '-', null], [2, '-', 'D', null], [3, 'P', '-', null], [4, 'P', '-', null]],
    },
    {
      title: 'a hit on a deferred item takes it into the parcel',
      change: (gs) => applyScan(gs, scan('ok', 2, 1)),
      want: [[1, '-', '-', null], [2, 'P', '-', null], [3, '-', '-', null], [4, 'P', '-', null]],
    },
    {
      title: 'a warning or error changes nothing',
      change: (gs) => applyScan(applyScan(gs, scan('already_packed', 4, 2)), scan('wrong_customer', 1, 1)),
      want: [[1, '-', '-', null], [2, '-', 'D', null], [3, '-', '-', null], [4, 'P', '-', null]],
    },
    {
      title: 'packing by hand clears the deferral; deferring clears the packing',
      change: (gs) => applyMark(applyMark(gs, 2, 'packed', true, NOW), 4, 'deferred', true, NOW),
      want: [[1, '-', '-', null], [2, 'P', '-', null], [3, '-', '-', null], [4, '-', 'D', null]],
    },
    {
      title: 'taking a mark back leaves the other',
      change: (gs) => applyMark(applyMark(gs, 2, 'deferred', false, NOW), 4, 'packed', false, NOW),
      want: [[1, '-', '-', null], [2, '-', '-', null], [3, '-', '-', null], [4, '-', '-', null]],
    },
    {
      title: 'finishing ships the packed items of that buyer only',
      change: (gs) => applyFinish(applyMark(gs, 1, 'packed', true, NOW), 1, 9),
      want: [[1, 'P', '-', 9], [2, '-', 'D', null], [3, '-', '-', null], [4, 'P', '-', null]],
    },
    {
      title: 'a warning about a held order packs nothing',
      change: (gs) => applyScan(gs, scan('needs_confirmation', 3, 2)),
      want: [[1, '-', '-', null], [2, '-', 'D', null], [3, '-', '-', null], [4, 'P', '-', null]],
    },
    {
      title: 'finishing leaves a packed item of a cancelled order out',
      change: () =>
        applyFinish(
          [group(1, [item(1, 1, { packed: true }), item(2, 2, { packed: true, payment: 'cancelled' })])],
          1,
          9,
        ),
      want: [[1, 'P', '-', 9], [2, 'P', '-', null]],
    },
  ];
  for (const c of cases) it(c.title, () => assert.deepEqual(state(c.change(groups())), c.want));

  it('keeps untouched groups as the same objects, so their rows are not drawn again', () => {
    const before = groups();
    const after = applyScan(before, scan('ok', 3, 2));
    assert.equal(after[0], before[0]);
    assert.notEqual(after[1], before[1]);
    assert.equal(after[1].items[1], before[1].items[1]);
    assert.equal(state(before)[2][1], '-', 'the loaded list itself is not changed');
  });
});

describe('rows of the open buyer', () => {
  const kinds = (rows: PackRow[]) => rows.map((r) => (r.kind === 'heading' ? r.text : r.kind === 'done' ? 'done' : `${r.kind}:${r.item.id}`));
  it('open items, then the deferred, then the packed, with their headings', () => {
    const rows = packRows(itemClasses([item(1, 3, { packed: true }), item(2, 2), item(3, 1, { deferred: true }), item(4, 4)]));
    assert.deepEqual(kinds(rows), ['open:2', 'open:4', 'Zurückgestellt', 'deferred:3', 'Gepackt', 'packed:1']);
  });
  it('"all packed" instead of open items; no heading without items', () => {
    assert.deepEqual(kinds(packRows(itemClasses([item(1, 1, { packed: true })]))), ['done', 'Gepackt', 'packed:1']);
  });
  it('cancelled items last, under their own heading', () => {
    const rows = packRows(itemClasses([item(1, 1, { packed: true }), item(2, 2, { payment: 'cancelled' })]));
    assert.deepEqual(kinds(rows), ['done', 'Gepackt', 'packed:1', 'Storniert — nicht packen', 'cancelled:2']);
  });
  it('no "all packed" while items are deferred', () => {
    const rows = packRows(itemClasses([item(1, 1, { packed: true }), item(2, 2, { deferred: true })]));
    assert.deepEqual(kinds(rows), ['Zurückgestellt', 'deferred:2', 'Gepackt', 'packed:1']);
  });
  it('the next buyer offered after a finish: most open first, never the finished one nor one with nothing open', () => {
    const g = (id: number, items: ReturnType<typeof item>[]) => ({ buyer_id: id, username: `k${id}`, item_count: items.length, items }) as never;
    const groups = [
      g(1, [item(11, 1, { packed: true })]),
      g(2, [item(21, 2), item(22, 3, { packed: true })]),
      g(3, [item(31, 4), item(32, 5)]),
      g(4, [item(41, 6, { deferred: true }), item(42, 7, { deferred: true }), item(43, 8, { deferred: true })]),
    ];
    assert.equal(nextOpenBuyer(groups, 1)?.buyer_id, 3);
    assert.equal(nextOpenBuyer(groups, 3)?.buyer_id, 2);
    assert.equal(nextOpenBuyer([groups[0], groups[3]], 1), null, 'deferred items alone are nothing to pack now');
  });
});

describe('analytics figures', () => {
  const cases: [number, string][] = [
    [3, '3'],
    [2.5, '2,5'],
    [33.333333333333336, '33,3'],
    [66.66666666666667, '66,7'],
    [75, '75'],
    [1234.56, '1.234,6'],
  ];
  for (const [n, want] of cases) it(`${n} → ${want}`, () => assert.equal(formatFigure(n), want));
});
