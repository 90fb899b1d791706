// Money, time and running-number formats, and the search and sort of the
// live and buyer views.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

// Times shown without a given zone are the computer's local time: a German one here.
process.env.TZ = 'Europe/Berlin';
import {
  cancelledNote,
  counted,
  countedOrders,
  formatCount,
  formatMeasure,
  formatMoney,
  formatSeq,
  formatDateTime,
  formatShortDateTime,
  formatTimeOfDay,
  orderMatches,
  parseAmount,
  parseBackendTime,
  visibleGroups,
  type GroupFilter,
  type GroupSort,
  type SearchableGroup,
} from '../src/format.ts';
import { liveFigures } from '../src/format.ts';
import {
  channelTooltip,
  fixChoice,
  isOwnRequest,
  leftOutBuyer,
  leftOutMore,
  leftOutQuestion,
  leftOutWhat,
  onboardingRequest,
  PAGE_ID,
} from '../src/shell/shell-logic.ts';

const NBSP = '\u00a0';

describe('parseAmount reads stored money texts like the backend', () => {
  // Same table as the backend's own test of its amount parser.
  const cases: [string, number][] = [
    ['87.50', 8750], ['12,5', 1250], ['12,05', 1205], ['12', 1200], ['12.', 1200],
    [',99', 99], ['0.999', 99], ['-3,20', -320], ['   -3,20', -320], ['3,20-', 320],
    ['1.234,56', 123], ['EUR 45,00', 4500], ['', 0], ['abc', 0], ['1.2.3', 100],
    // the backend's own form
    ['23.00', 2300], ['147.5', 14750], ['-0.05', -5], ['007.05', 705], ['12345678.99', 1234567899],
  ];
  for (const [text, cents] of cases) it(JSON.stringify(text), () => assert.equal(parseAmount(text), cents));
  it('null is 0', () => assert.equal(parseAmount(null), 0));
});

describe('formatMoney', () => {
  const cases: [string | number | null | undefined, string | null | undefined, string][] = [
    [0, undefined, `0,00${NBSP}€`],
    ['0', 'EUR', `0,00${NBSP}€`],
    ['1234.5', 'EUR', `1.234,50${NBSP}€`],
    ['-3.2', null, `-3,20${NBSP}€`],
    ['12.5', 'USD', '12.50 USD'],
    ['', 'EUR', '–'],
    [null, 'EUR', '–'],
    [undefined, undefined, '–'],
    ['gratis', 'EUR', 'gratis'],
  ];
  for (const [value, currency, want] of cases) {
    it(`${JSON.stringify(value)} ${currency ?? ''} → ${want}`, () => assert.equal(formatMoney(value, currency), want));
  }
});

describe('backend times', () => {
  it('reads zone-less texts as UTC and keeps given zones', () => {
    const cases: [string, string][] = [
      ['2026-12-03 13:05:00', '2026-12-03T13:05:00.000Z'],
      ['2026-12-03T13:05:00', '2026-12-03T13:05:00.000Z'],
      ['2026-12-03T13:05:00Z', '2026-12-03T13:05:00.000Z'],
      ['2026-12-03T13:05:00z', '2026-12-03T13:05:00.000Z'],
      ['2026-12-03T14:05:00+01:00', '2026-12-03T13:05:00.000Z'],
      ['2026-07-03T09:05:00-02:00', '2026-07-03T11:05:00.000Z'],
    ];
    for (const [text, iso] of cases) assert.equal(parseBackendTime(text)?.toISOString(), iso, text);
    assert.equal(parseBackendTime(''), null);
    assert.equal(parseBackendTime('kaputt'), null);
  });

  it('shows local time of day and short date in Berlin', () => {
    const tz = 'Europe/Berlin';
    assert.equal(formatTimeOfDay('2026-12-03 13:05:00', tz), '14:05'); // winter, UTC+1
    assert.equal(formatTimeOfDay('2026-07-03 13:05:00', tz), '15:05'); // summer, UTC+2
    assert.equal(formatTimeOfDay('2026-12-03T23:30:00Z', tz), '00:30');
    assert.equal(formatShortDateTime('2026-12-03 23:30:00', tz), '04.12.26, 00:30');
    assert.equal(formatTimeOfDay('', tz), '–');
    assert.equal(formatShortDateTime(null, tz), '–');
  });

  it('shows a date with the whole year and the local time, never "UTC"', () => {
    const tz = 'Europe/Berlin';
    const cases: [string | null, string][] = [
      ['2026-12-17 13:23:00', '17.12.2026, 14:23'],
      ['2026-07-03T13:05:00Z', '03.07.2026, 15:05'],
      ['2026-12-31 23:30:00', '01.01.2027, 00:30'],
      ['2026-12-03T13:05:00+01:00', '03.12.2026, 13:05'],
      [null, '–'],
      ['kaputt', 'kaputt'],
    ];
    for (const [text, want] of cases) assert.equal(formatDateTime(text, tz), want, String(text));
  });
});

describe('counts', () => {
  it('writes measures with a decimal comma', () => {
    const cases: [number | null, string][] = [[101.6, '101,6'], [30.5, '30,5'], [20, '20'], [0.25, '0,25'], [1200, '1200'], [null, '–']];
    for (const [n, want] of cases) assert.equal(formatMeasure(n), want, String(n));
  });

  it('names one thing in the singular and every other count in the plural', () => {
    const cases: [number, string][] = [
      [0, '0 Positionen'],
      [1, '1 Position'],
      [2, '2 Positionen'],
      [10000, '10.000 Positionen'],
    ];
    for (const [n, want] of cases) assert.equal(counted(n, 'Position', 'Positionen'), want);
  });

  const cases: [number | null | undefined, string][] = [[0, '0'], [999, '999'], [1000, '1.000'], [10000, '10.000'], [1234567, '1.234.567'], [-2500, '-2.500'], [null, '–']];
  for (const [n, want] of cases) it(`${n} → ${want}`, () => assert.equal(formatCount(n), want));
});

describe('running numbers', () => {
  const cases: [number | null | undefined, string][] = [[5, '#005'], [7, '#007'], [0, '#000'], [999, '#999'], [1234, '#1234'], [12345, '#12345'], [null, '#–––'], [undefined, '#–––']];
  for (const [n, want] of cases) it(`${n} → ${want}`, () => assert.equal(formatSeq(n), want));
});

describe('live view search', () => {
  const order = {
    buyer_username: 'Sammler_Klaus',
    buyer_name: 'Klaus Müller',
    external_id: '12-34567-89012',
    items: [
      { title: 'Pokémon Glurak Holo', sequence_no: 7 },
      { title: 'Booster 151', sequence_no: 12 },
    ],
  };
  const cases: [string, boolean][] = [
    ['', true],
    ['#7', true],
    ['7', true], // running number, and a title could contain it as well
    ['#07', true],
    ['#007', true],
    ['#8', false],
    ['#12', true],
    ['sammler', true],
    ['MÜLLER', true],
    ['34567', true],
    ['glurak', true],
    ['151', true], // title text
    ['#151', false], // no running number 151, and "#151" is in no title
    ['bulbasaur', false],
    ['klausklaus', false], // no match across two fields
    ['müller12', false],
  ];
  for (const [q, want] of cases) it(JSON.stringify(q), () => assert.equal(orderMatches(order, q), want));
  it('finds by a title digit that is no running number', () => {
    assert.equal(orderMatches({ items: [{ title: 'Set 2017', sequence_no: 1 }] }, '7'), true);
  });
});

describe('live view figures', () => {
  it('counts item rows and buyers over all orders, revenue without cancelled orders, in cents', () => {
    const o = (buyer_id: number, total: string | null, payment_status: string, items: number) => ({
      id: buyer_id * 10 + items, buyer_id, total_amount: total, payment_status, items: Array.from({ length: items }, (_, i) => ({ id: i })),
    });
    const f = liveFigures([o(1, '0.10', 'paid', 2), o(1, '0.20', 'paid', 1), o(2, '99,99', 'cancelled', 1), o(3, null, 'paid', 1)] as never);
    assert.deepEqual(f, { sales: 5, revenue: `0,30${NBSP}€`, customers: 3 });
  });
});

describe('buyer view filter, search and sort', () => {
  const g = (username: string, o: Partial<SearchableGroup> = {}) => ({
    full_name: null, country_code: 'DE', order_count: 1, item_count: 1, total: '10.00', sequence_numbers: [] as number[], items: [] as { title: string }[], ...o, username,
  });
  const groups = [
    g('zora', { order_count: 3, item_count: 2, total: '120.50', country_code: 'AT', sequence_numbers: [3, 9] }),
    g('Ärger', { order_count: 1, item_count: 5, total: '9.00', country_code: null, items: [{ title: 'Lego Technic' }] }),
    g('anna', { order_count: 2, item_count: 1, total: '300', full_name: 'Anna Schmidt', sequence_numbers: [42] }),
    g('bernd', { order_count: 1, item_count: 3, total: 'abc', country_code: 'DE' }),
  ];
  const names = (f: GroupFilter, q: string, s: GroupSort) => visibleGroups(groups, f, q, s).map((x) => x.username);
  const cases: [GroupFilter, string, GroupSort, string[]][] = [
    ['all', '', 'items', ['Ärger', 'bernd', 'zora', 'anna']],
    ['all', '', 'total', ['anna', 'zora', 'Ärger', 'bernd']],
    ['all', '', 'name', ['anna', 'Ärger', 'bernd', 'zora']],
    ['multi', '', 'name', ['anna', 'zora']],
    ['intl', '', 'name', ['zora']], // no country and "DE" are not foreign
    ['all', 'schmidt', 'name', ['anna']],
    ['all', '#9', 'name', ['zora']],
    ['all', '042', 'name', ['anna']],
    ['all', 'technic', 'name', ['Ärger']],
    ['multi', 'lego', 'name', []],
  ];
  for (const [f, q, s, want] of cases) it(`${f} "${q}" ${s}`, () => assert.deepEqual(names(f, q, s), want));
  it('counts the orders the sum counts: a cancelled one makes no repeat buyer', () => {
    const two = g('carl', { order_count: 2, cancelled_orders: 1 });
    assert.equal(countedOrders(two), 1);
    assert.equal(cancelledNote(two), '1 stornierte nicht mitgezählt');
    assert.deepEqual(visibleGroups([two, g('dora', { order_count: 3, cancelled_orders: 1 })], 'multi', '', 'name').map((x) => x.username), ['dora']);
    assert.equal(cancelledNote(g('erna')), undefined);
  });
  it('leaves the input list untouched', () => {
    const before = groups.map((x) => x.username);
    names('all', '', 'name');
    assert.deepEqual(groups.map((x) => x.username), before);
  });
});

describe('shell helpers', () => {
  const s = (id: number) => ({ id, title: `S${id}`, order_count: 0, revenue: '0.00' });
  it('fixes the session choice after a reload', () => {
    const cases: [number | 'all' | null, number[], number | 'all' | null][] = [
      [null, [], null],
      [null, [4, 2], 4],
      [2, [4, 2], 2],
      [9, [4, 2], 4], // vanished session → first one
      [9, [], null],
      ['all', [4, 2], 'all'],
      ['all', [], 'all'],
    ];
    for (const [choice, ids, want] of cases) assert.equal(fixChoice(choice, ids.map(s)), want, `${choice} in [${ids}]`);
  });
  it('builds the channel tooltip', () => {
    assert.equal(channelTooltip({ platform: 'ebay', display_name: 'shop1', state: 'ok' }), 'eBay Live · shop1 · verbunden');
    assert.equal(
      channelTooltip({ platform: 'demo', display_name: 'Demo-Shop', state: 'local', last_sync_at: '2026-12-03 13:05:00' }),
      'Demo · Demo-Shop · lokal · letzter Abgleich 03.12.2026, 14:05',
    );
    assert.equal(channelTooltip({ platform: 'ebay', display_name: 'x', state: 'error', message: 'Token abgelaufen' }), 'Token abgelaufen');
    assert.equal(channelTooltip({ platform: 'mastodon', display_name: 'm', state: 'pending' }), 'mastodon · m · noch kein Abgleich');
  });
  it('names a left-out order by who bought what for how much, as far as it is known', () => {
    const base = { external_id: '27-1', reason: 'eBay nennt eine Position der Bestellung doppelt', first_seen_at: '2026-12-03 13:05:00' };
    const full = {
      ...base,
      buyer_username: 'holo_hunter_de',
      buyer_name: 'Deniz Yılmaz',
      total: '42.47',
      currency: 'EUR',
      items: [
        { title: 'Pikachu', quantity: 1 },
        { title: 'Toploader', quantity: 2 },
      ],
    };
    assert.equal(leftOutBuyer(full), 'holo_hunter_de · Deniz Yılmaz');
    assert.equal(leftOutWhat(full), `Pikachu, 2× Toploader · 42,47${NBSP}€`);
    assert.deepEqual(leftOutQuestion(full), {
      title: 'Bestellung 27-1 von holo_hunter_de verwerfen?',
      text: `Pikachu, 2× Toploader · 42,47${NBSP}€. Die Bestellung wird nicht mehr bei eBay abgerufen und kommt nicht in die Verkäufe; bei eBay selbst bleibt sie bestehen.`,
    });
    // Many lines: three named, the rest counted; another currency as such.
    const many = { ...full, currency: 'USD', items: ['A', 'B', 'C', 'D', 'E'].map((title) => ({ title, quantity: 1 })) };
    assert.equal(leftOutWhat(many), 'A, B, C und 2 weitere Positionen · 42.47 USD');
    assert.equal(leftOutWhat({ ...many, items: many.items.slice(0, 4), total: null }), 'A, B, C und 1 weitere Position');
    // Kept by an older version: only its number is known.
    assert.equal(leftOutBuyer(base), '');
    assert.equal(leftOutWhat(base), '');
    assert.equal(leftOutQuestion(base).title, 'Bestellung 27-1 verwerfen?');
    assert.match(leftOutQuestion(base).text, /^Die Bestellung wird nicht mehr/);
  });
  it('says how many left-out orders wait when the list names only the oldest', () => {
    assert.equal(leftOutMore(undefined, 3), null);
    assert.equal(leftOutMore(10, 10), null);
    assert.equal(
      leftOutMore(20000, 10),
      '20.000 Bestellungen nicht übernommen, hier die 10 ältesten — die Abgleiche rufen sie der Reihe nach erneut bei eBay ab.',
    );
  });
});

describe('the wizard asked for by one tab', () => {
  it('opens only in the tab that asked; a request naming no tab opens everywhere', () => {
    assert.equal(isOwnRequest(onboardingRequest()), true);
    assert.equal(isOwnRequest({ page: PAGE_ID }, 'another-tab'), false);
    assert.equal(isOwnRequest({ page: 'another-tab' }), false);
    for (const payload of [null, undefined, {}, 'text', { page: 7 }]) assert.equal(isOwnRequest(payload), true, JSON.stringify(payload));
  });
});
