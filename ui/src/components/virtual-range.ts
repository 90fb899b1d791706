// The arithmetic of the windowed list: where each row starts, and which rows
// touch a stretch of the scrolled content.

/** Start of every row and, at [n], the end of the last one plus a gap. */
export function buildOffsets(n: number, heightOf: (index: number) => number, gap: number): Float64Array {
  const offsets = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) offsets[i + 1] = offsets[i] + heightOf(i) + gap;
  return offsets;
}

/** The rows [start, end) that overlap the stretch from `from` to `to` pixels. */
export function visibleRange(offsets: Float64Array, from: number, to: number): [number, number] {
  const n = offsets.length - 1;
  if (n <= 0) return [0, 0];
  // first row whose end lies below `from`
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= from) lo = mid + 1;
    else hi = mid;
  }
  const start = Math.min(lo, n - 1);
  // first row that starts at or below `to`
  lo = start;
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] < to) lo = mid + 1;
    else hi = mid;
  }
  return [start, Math.max(lo, start + 1)];
}
