import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { layoutRows, visibleRange } from '../src/components/virtual-range';

const buildOffsets = (n: number, heightOf: (i: number) => number, gap: number) =>
  layoutRows(Array.from({ length: n }, (_, i) => i), (i) => i, (i) => heightOf(i), gap).offsets;

describe('windowed list arithmetic', () => {
  // rows of 10, 20, 30, 40 px with 2 px between: starts 0, 12, 34, 66; end 108
  const offsets = buildOffsets(4, (i) => (i + 1) * 10, 2);

  it('offsets add heights and gaps; keys come along', () => {
    assert.deepEqual([...offsets], [0, 12, 34, 66, 108]);
    const rows = layoutRows([{ id: 'a', h: 5 }, { id: 'b', h: 7 }], (r) => r.id, (r, key) => (key === 'b' ? 70 : r.h), 1);
    assert.deepEqual(rows.keys, ['a', 'b']);
    assert.deepEqual([...rows.offsets], [0, 6, 77]);
  });

  const cases: [number, number, [number, number]][] = [
    [0, 1, [0, 1]],
    [0, 12, [0, 1]], // the second row starts at 12: not touched
    [0, 13, [0, 2]],
    [11, 12, [0, 1]], // in the gap after the first row
    [12, 40, [1, 3]],
    [-500, 5, [0, 1]], // above the list
    [100, 200, [3, 4]],
    [500, 900, [3, 4]], // beyond the end (a list that shrank): still the last row
  ];
  for (const [from, to, want] of cases) {
    it(`${from}–${to} px → rows ${want[0]}…${want[1] - 1}`, () => assert.deepEqual(visibleRange(offsets, from, to), want));
  }

  it('an empty list has no rows', () => {
    assert.deepEqual(visibleRange(buildOffsets(0, () => 10, 0), 0, 100), [0, 0]);
  });

  it('10,000 rows: finds the window in the middle', () => {
    const big = buildOffsets(10_000, () => 50, 0);
    assert.deepEqual(visibleRange(big, 250_000, 250_800), [5000, 5016]);
  });
});
