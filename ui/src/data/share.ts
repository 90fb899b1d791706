// Structural sharing between two answers of the same command: every part of
// the new answer that equals the old one is replaced by the old object, so
// that a view redraws only the rows whose data changed (unchanged rows keep
// their identity and are skipped). Lists of records are matched by `id`, or
// by `buyer_id` for records without one, so an inserted row shifts nothing.

function recordKey(value: unknown): ((v: Record<string, unknown>) => unknown) | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  if ('id' in value) return (v) => v.id;
  if ('buyer_id' in value) return (v) => v.buyer_id;
  return null;
}

function shareArray(prev: unknown[], next: unknown[]): unknown[] {
  const keyOf = recordKey(next[0]) ?? recordKey(prev[0]);
  let out: unknown[];
  if (keyOf) {
    const old = new Map<unknown, unknown>();
    for (const p of prev) if (p && typeof p === 'object') old.set(keyOf(p as Record<string, unknown>), p);
    out = next.map((n) =>
      n && typeof n === 'object' ? share(old.get(keyOf(n as Record<string, unknown>)), n) : n,
    );
  } else {
    out = next.map((n, i) => share(prev[i], n));
  }
  if (out.length !== prev.length) return out;
  for (let i = 0; i < out.length; i++) if (out[i] !== prev[i]) return out;
  return prev;
}

function shareObject(prev: Record<string, unknown>, next: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  let same = true;
  let count = 0;
  for (const key in next) {
    count++;
    const v = share(prev[key], next[key]);
    out[key] = v;
    if (v !== prev[key] || !(key in prev)) same = false;
  }
  if (same && Object.keys(prev).length === count) return prev;
  return out;
}

/** `next`, with every part that equals the matching part of `prev` taken from `prev`. */
export function share<T>(prev: unknown, next: T): T {
  if (prev === next) return next;
  if (Array.isArray(next)) return (Array.isArray(prev) ? shareArray(prev, next) : next) as T;
  if (next && typeof next === 'object') {
    if (!prev || typeof prev !== 'object' || Array.isArray(prev)) return next;
    return shareObject(prev as Record<string, unknown>, next as Record<string, unknown>) as T;
  }
  return next;
}
