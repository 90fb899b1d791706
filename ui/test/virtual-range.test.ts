import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { buildOffsets, visibleRange } from '../src/components/virtual-range';

describe('windowed list arithmetic', () => {
  // rows of 10, 20, 30, 40 px with 2 px between: starts 0, 12, 34, 66; end 108
  const offsets = buildOffsets(4, (i) => (i + 1) * 10, 2);

  it('offsets add heights and gaps', () => {
    assert.deepEqual([...offsets], [0, 12, 34, 66, 108]);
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
