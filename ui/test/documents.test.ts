// The documents view's filter, search, figures and dates.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  canCredit,
  documentFigures,
  documentReferences,
  figuresText,
  formatIssueDate,
  pageCounts,
  referenceParts,
  visibleDocuments,
  windowText,
  type DocumentFilterState,
  type DocumentRow,
} from '../src/views/documents/documents-logic.ts';

const NBSP = '\u00a0';

function doc(over: Partial<DocumentRow> & Pick<DocumentRow, 'id' | 'kind' | 'number'>): DocumentRow {
  return {
    issued_on: '2026-03-12',
    buyer_username: null,
    buyer_name: null,
    order_ids: [],
    shipment_id: null,
    reference_number: null,
    cancelled_by: null,
    note: null,
    session_id: 1,
    session_title: 'Sonntag',
    total: '0.00',
    currency: 'EUR',
    path: '/x.pdf',
    file_exists: true,
    ...over,
  };
}

const DOCS: DocumentRow[] = [
  doc({ id: 1, kind: 'invoice', number: 'RE-2026-00001', buyer_username: 'Jana_M', shipment_id: 12, total: '100.10', cancelled_by: 'GS-2026-00001' }),
  doc({ id: 2, kind: 'credit_note', number: 'GS-2026-00001', buyer_username: 'jana_m', shipment_id: 12, total: '-100.10', reference_number: 'RE-2026-00001' }),
  doc({ id: 3, kind: 'delivery_note', number: 'LS-2026-00001', buyer_name: 'Fritz Weiß', shipment_id: 125, total: '55.00' }),
  doc({ id: 4, kind: 'invoice', number: 'RE-2026-00002', order_ids: ['12-34567-89012'], session_id: 2, total: '20.05' }),
  doc({ id: 5, kind: 'invoice', number: 'RE-2026-00003', shipment_id: 3, session_id: 2, total: '0.30' }),
];

describe('visibleDocuments filters by kind, then session, then search', () => {
  const base: DocumentFilterState = { kind: 'all', sessionId: null, onlyThisSession: true, search: '' };
  const cases: [string, Partial<DocumentFilterState>, number[]][] = [
    ['everything', {}, [1, 2, 3, 4, 5]],
    ['invoices', { kind: 'invoice' }, [1, 4, 5]],
    ['credit notes', { kind: 'credit_note' }, [2]],
    ['the chosen session', { sessionId: 2 }, [4, 5]],
    ['the toggle off shows all sessions', { sessionId: 2, onlyThisSession: false }, [1, 2, 3, 4, 5]],
    ['all sessions ignore the toggle', { sessionId: null, onlyThisSession: true }, [1, 2, 3, 4, 5]],
    ['kind and session together', { kind: 'invoice', sessionId: 1 }, [1]],
    ['user name, case folded and trimmed', { search: '  JANA_m ' }, [1, 2]],
    ['buyer name', { search: 'weiß' }, [3]],
    ['number', { search: 'gs-2026' }, [2]],
    ['order id', { search: '89012' }, [4]],
    ['#12 also finds shipment 125', { search: '#12' }, [1, 2, 3]],
    ['#3 finds shipment 3 only', { search: '#3' }, [5]],
    ['nothing found', { search: 'zzz' }, []],
  ];
  for (const [name, over, ids] of cases) {
    it(name, () => assert.deepEqual(visibleDocuments(DOCS, { ...base, ...over }).map((d) => d.id), ids));
  }
});

describe('documentFigures', () => {
  it('counts per kind and sums invoices and credit notes in cents, without delivery notes', () => {
    assert.equal(
      documentFigures(DOCS),
      `3 Rechnungen · 1 Lieferschein · 1 Gutschrift · Rechnungssumme (nach Gutschriften) 20,35${NBSP}€`,
    );
  });
  it('uses the plural for none and adds cents exactly', () => {
    const dimes = Array.from({ length: 3 }, (_, i) => doc({ id: i, kind: 'invoice', number: `R${i}`, total: '0.10' }));
    assert.equal(
      documentFigures(dimes),
      `3 Rechnungen · 0 Lieferscheine · 0 Gutschriften · Rechnungssumme (nach Gutschriften) 0,30${NBSP}€`,
    );
  });
});

describe('figures and window of the program\'s answer', () => {
  it('takes the counts and the sum over all matching documents from the program', () => {
    const page = {
      documents: DOCS.slice(0, 2),
      matching: 2080,
      invoices: 1728,
      delivery_notes: 208,
      credit_notes: 1,
      invoice_sum: '4176.05',
      all_documents: 2080,
    };
    assert.equal(
      figuresText(pageCounts(page)),
      `1.728 Rechnungen · 208 Lieferscheine · 1 Gutschrift · Rechnungssumme (nach Gutschriften) 4.176,05${NBSP}€`,
    );
  });
  it('says which window of how many is shown, only while it shows a part', () => {
    const cases: [number, number, number, string][] = [
      [0, 500, 2080, '1–500 von 2.080'],
      [500, 500, 2486, '501–1.000 von 2.486'],
      [2000, 80, 2080, '2.001–2.080 von 2.080'],
      [0, 12, 12, ''],
      [0, 0, 0, ''],
    ];
    for (const [offset, shown, matching, text] of cases)
      assert.equal(windowText(offset, shown, matching), text, `${offset}+${shown}/${matching}`);
  });
});

describe('row texts', () => {
  it('writes the issue date as day.month.year only when it starts with a date', () => {
    const cases: [string | null, string][] = [
      ['2026-03-12', '12.03.2026'],
      ['2026-03-12 10:00:00', '12.03.2026'],
      ['12.03.2026', '12.03.2026'],
      ['', ''],
      [null, ''],
    ];
    for (const [text, shown] of cases) assert.equal(formatIssueDate(text), shown, String(text));
  });
  it('joins orders, shipment, invoice, cancelling note and note with middle dots', () => {
    assert.equal(documentReferences(DOCS[2]), '– · Sendung #125');
    assert.equal(
      documentReferences(doc({ id: 9, kind: 'credit_note', number: 'GS', order_ids: ['a', 'b'], reference_number: 'RE-1', note: 'Bruch' })),
      'a, b · zu RE-1 · Bruch',
    );
    assert.equal(documentReferences(DOCS[0]), '– · Sendung #12 · storniert durch GS-2026-00001');
  });
  it('keeps each order and document number whole: eBay order numbers break at no hyphen', () => {
    const whole = (d: DocumentRow) => referenceParts(d).filter((p) => p.whole).map((p) => p.text);
    const credit = doc({
      id: 9,
      kind: 'credit_note',
      number: 'GS-2026-00002',
      order_ids: ['12-34567-89012', '12-34567-89013'],
      shipment_id: 4,
      reference_number: 'RE-2026-00007',
      note: 'Ware beim Versand beschädigt',
    });
    assert.deepEqual(whole(credit), ['12-34567-89012,', '12-34567-89013', 'RE-2026-00007']);
    assert.equal(documentReferences(credit), '12-34567-89012, 12-34567-89013 · Sendung #4 · zu RE-2026-00007 · Ware beim Versand beschädigt');
    assert.deepEqual(whole(DOCS[0]), ['GS-2026-00001']);
    assert.deepEqual(whole(DOCS[2]), []);
  });
  it('offers a credit note only for an invoice not yet cancelled', () => {
    assert.deepEqual(DOCS.map(canCredit), [false, false, false, true, true]);
  });
});
