import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { failedJobText } from '../src/views/live/print-problems';
import type { PrintJobRow } from '../src/records';

const job = (id: number, kind: string, ref_id: number, last_error: string | null = 'Papier leer'): PrintJobRow =>
  ({ id, kind, ref_id, status: 'failed', last_error }) as PrintJobRow;

describe("the live view's print problems line", () => {
  // The shown show's items: 7 is #007, 8 has no running number.
  const seqOfItem = (itemId: number) => new Map<number, number | null>([[7, 7], [8, null]]).get(itemId);

  it("names the newest failed job of the shown show, never another show's sale label", () => {
    const cases: [PrintJobRow[], string][] = [
      [[], ''],
      [[job(1, 'item_label', 7)], ' — zuletzt Etikett #007: Papier leer'],
      [[job(1, 'item_label', 8, null)], ' — zuletzt Etikett: ohne Angabe eines Grundes'],
      // Another show's label is newer: it is not this show's problem.
      [[job(1, 'item_label', 7), job(2, 'item_label', 99)], ' — zuletzt Etikett #007: Papier leer'],
      [[job(2, 'item_label', 99)], ''],
      // Labels of no show (shipping, test) belong to every show.
      [[job(1, 'item_label', 7), job(3, 'shipping_label', 4)], ' — zuletzt Versandlabel der Sendung #4: Papier leer'],
      [[job(5, 'test_label', 0), job(9, 'item_label', 99)], ' — zuletzt Druckauftrag 5: Papier leer'],
    ];
    for (const [jobs, want] of cases) assert.equal(failedJobText(jobs, seqOfItem), want, JSON.stringify(jobs));
  });
});
