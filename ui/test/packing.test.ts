import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { CustomerGroup, OrderItemRow } from '../src/records';
import {
  buyerOrder,
  canFinish,
  finishText,
  flashDuration,
  itemClasses,
  parseWeight,
  scanFlash,
  SOUNDS,
  type FinishAnswer,
} from '../src/views/packing-logic';
import { formatFigure } from '../src/views/analytics';

function item(id: number, seq: number | null, state: { packed?: boolean; deferred?: boolean; shipment?: number } = {}): OrderItemRow {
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
  const weights: [string, number | null][] = [
    ['1,25', 1.25],
    [' 2.5 ', 2.5],
    ['3', 3],
    ['', null],
    ['   ', null],
    ['abc', null],
    ['1,2,3', null],
    ['0', 0],
  ];
  for (const [text, want] of weights) {
    it(`weight ${JSON.stringify(text)} → ${want}`, () => assert.equal(parseWeight(text), want));
  }

  it('finish is possible only with nothing open, a packed item without shipment, and no finish running', () => {
    assert.equal(canFinish(null, false), false, 'no buyer open');
    assert.equal(canFinish([item(1, 1, { packed: true }), item(2, 2)], false), false, 'an item is open');
    assert.equal(canFinish([item(1, 1, { packed: true }), item(2, 2, { deferred: true })], false), true, 'rest deferred');
    assert.equal(canFinish([item(1, 1, { packed: true })], true), false, 'finish running');
    assert.equal(canFinish([item(1, 1, { packed: true, shipment: 4 })], false), false, 'all already shipped');
    assert.equal(canFinish([item(1, 1, { deferred: true })], false), false, 'nothing packed');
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
  ];
  for (const [title, a, typed, want] of texts) {
    it(`finish text: ${title}`, () => assert.equal(finishText(a, typed, parseWeight(typed), 'Strg+'), want));
  }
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
