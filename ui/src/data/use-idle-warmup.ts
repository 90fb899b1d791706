// Prepares per-record work (the lower-cased search texts) while the page is
// idle, a slice at a time, so that the first key in the search field finds
// it done instead of doing it for ten thousand records at once.
import { useEffect } from 'preact/hooks';

const SLICE = 500;

export function useIdleWarmup<T>(records: readonly T[] | undefined, prepare: (record: T) => unknown): void {
  useEffect(() => {
    if (!records || records.length === 0) return;
    let next = 0;
    let handle = 0;
    const idle: (fn: () => void) => number =
      typeof requestIdleCallback === 'function' ? (fn) => requestIdleCallback(fn) : (fn) => window.setTimeout(fn, 0);
    const cancel: (h: number) => void =
      typeof cancelIdleCallback === 'function' ? (h) => cancelIdleCallback(h) : (h) => window.clearTimeout(h);
    const step = () => {
      const end = Math.min(records.length, next + SLICE);
      for (; next < end; next++) prepare(records[next]);
      if (next < records.length) handle = idle(step);
    };
    handle = idle(step);
    return () => cancel(handle);
  }, [records, prepare]);
}
