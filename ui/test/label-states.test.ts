// Label states set from the print queue's newest jobs, as the next list will show them.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { applyToGroups, applyToOrders, newestLabelJobs } from '../src/data/label-states';
import type { CustomerGroup, OrderItemRow, OrderRow, PrintJobRow } from '../src/records';

const item = (id: number, over: Partial<OrderItemRow> = {}): OrderItemRow => ({
  id,
  sequence_no: id,
  title: `Artikel ${id}`,
  unit_price: '1.00',
  sold_format: null,
  storage_slot: null,
  printed_at: null,
  print_status: null,
  print_error: null,
  ...over,
});
const order = (id: number, items: OrderItemRow[], status = 'new'): OrderRow => ({
  id,
  external_id: `O-${id}`,
  session_id: 1,
  buyer_id: 1,
  buyer_username: 'anna',
  buyer_name: null,
  created_at_remote: null,
  payment_status: 'paid',
  status,
  total_amount: '1.00',
  currency: 'EUR',
  items,
});
let nextJob = 1;
const job = (ref: number, status: string, over: Partial<PrintJobRow> = {}): PrintJobRow => ({
  id: nextJob++,
  kind: 'item_label',
  ref_id: ref,
  printer: null,
  status,
  attempts: 1,
  last_error: null,
  created_at: '2026-12-03 13:00:00',
  completed_at: status === 'done' ? '2026-12-03 13:00:05' : null,
  next_attempt_at: null,
  ...over,
});

describe('label states from the newest print jobs', () => {
  it('takes the newest sale-label job per item; other kinds do not count', () => {
    const older = job(5, 'failed', { last_error: 'Papier leer' });
    const newer = job(5, 'pending');
    const other = job(6, 'failed', { kind: 'shipping_label' });
    const newest = newestLabelJobs([newer, older, other]);
    assert.equal(newest.get(5), newer);
    assert.equal(newest.has(6), false);
  });

  const cases: { title: string; jobs: PrintJobRow[]; item: OrderItemRow; want: Partial<OrderItemRow>; status?: string }[] = [
    {
      title: 'a printed label: printed, and a new order counts as printed',
      jobs: [job(1, 'done')],
      item: item(1, { print_status: 'pending' }),
      want: { print_status: 'done', printed_at: '2026-12-03 13:00:05', print_error: null },
      status: 'printed',
    },
    {
      title: 'a failed label shows why',
      jobs: [job(1, 'failed', { last_error: 'Drucker „Zebra“: angehalten' })],
      item: item(1, { print_status: 'pending' }),
      want: { print_status: 'failed', print_error: 'Drucker „Zebra“: angehalten', printed_at: null },
      status: 'new',
    },
    {
      title: 'a retry waiting after a failed attempt keeps the reason',
      jobs: [job(1, 'pending', { last_error: 'Kein Standarddrucker' })],
      item: item(1),
      want: { print_status: 'pending', print_error: 'Kein Standarddrucker', printed_at: null },
      status: 'new',
    },
    {
      title: 'a reprint that fails keeps the printed mark',
      jobs: [job(1, 'failed', { last_error: 'Papier leer' })],
      item: item(1, { printed_at: '2026-12-01 10:00:00', print_status: 'done' }),
      want: { print_status: 'failed', printed_at: '2026-12-01 10:00:00', print_error: 'Papier leer' },
      status: 'new',
    },
  ];
  for (const c of cases) {
    it(c.title, () => {
      const [o] = applyToOrders([order(9, [c.item])], newestLabelJobs(c.jobs));
      const got = o.items[0];
      for (const [k, v] of Object.entries(c.want)) assert.equal(got[k as keyof OrderItemRow], v, k);
      assert.equal(o.status, c.status);
    });
  }

  it('an order with one item still unprinted stays new; a packed order keeps its state', () => {
    const orders = [order(1, [item(1), item(2)]), order(2, [item(3)], 'packed')];
    const out = applyToOrders(orders, newestLabelJobs([job(1, 'done'), job(3, 'done')]));
    assert.equal(out[0].status, 'new');
    assert.equal(out[1].status, 'packed');
  });

  it('untouched orders, groups and items stay the same objects', () => {
    const orders = [order(1, [item(1)]), order(2, [item(2)])];
    const out = applyToOrders(orders, newestLabelJobs([job(2, 'done')]));
    assert.equal(out[0], orders[0]);
    assert.notEqual(out[1], orders[1]);
    assert.equal(applyToOrders(orders, newestLabelJobs([job(77, 'done')])), orders, 'nothing listed changed');
    const groups: CustomerGroup[] = [
      { buyer_id: 1, username: 'a', full_name: null, city: null, country_code: null, order_count: 1, item_count: 1, total: '1', currency: 'EUR', sequence_numbers: [1], items: [item(1)] },
      { buyer_id: 2, username: 'b', full_name: null, city: null, country_code: null, order_count: 1, item_count: 1, total: '1', currency: 'EUR', sequence_numbers: [2], items: [item(2)] },
    ];
    const g = applyToGroups(groups, newestLabelJobs([job(1, 'done')]));
    assert.equal(g[1], groups[1]);
    assert.equal(g[0].items[0].printed_at, '2026-12-03 13:00:05');
  });
});
