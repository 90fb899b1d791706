// The arithmetic of the windowed list: where each row starts, and which rows
// touch a stretch of the scrolled content.

/**
 * The key of every row and its start; offsets[n] is the end of the last row
 * plus a gap. One pass, since a search key on a long list redoes it.
 */
export function layoutRows<T, K>(
  items: readonly T[],
  keyOf: (item: T) => K,
  heightOf: (item: T, key: K) => number,
  gap: number,
): { keys: K[]; offsets: Float64Array } {
  const n = items.length;
  const keys = new Array<K>(n);
  const offsets = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) {
    const key = keyOf(items[i]);
    keys[i] = key;
    offsets[i + 1] = offsets[i] + heightOf(items[i], key) + gap;
  }
  return { keys, offsets };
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
