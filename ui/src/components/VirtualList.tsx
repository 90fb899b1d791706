// A scrolling list that draws only the rows near the visible part, so that a
// show with ten thousand sales costs as much as one with fifty. Rows may have
// any height: each is drawn at an estimated height until it has been on
// screen, then at its measured one. When heights above the visible rows
// settle, or rows are added above them while the list is scrolled down, the
// list keeps the first visible row where it was.
import type { ComponentChildren, JSX } from 'preact';
import { useLayoutEffect, useMemo, useReducer, useRef } from 'preact/hooks';
import { layoutRows, visibleRange } from './virtual-range';
import './virtual-list.css';

export interface VirtualListProps<T> {
  items: readonly T[];
  itemKey: (item: T) => string | number;
  /** expected height of a row in pixels, before it was measured */
  estimate: (item: T) => number;
  /** one row: a single element (an li for a ul list) */
  renderRow: (item: T, index: number) => ComponentChildren;
  /** pixels between rows */
  gap?: number;
  /** pixels drawn beyond each edge of the visible part */
  overscan?: number;
  /** classes of the scrolling element */
  class?: string;
  /** classes of the list element */
  listClass?: string;
  listTag?: 'ul' | 'div';
  ariaLabel?: string;
}

export function VirtualList<T>(props: VirtualListProps<T>) {
  const { items, itemKey, estimate, renderRow, gap = 0, overscan = 600, listTag = 'ul' } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLElement>(null);
  const heights = useRef(new Map<string | number, number>());
  const [version, bump] = useReducer((n: number, _: void) => n + 1, 0);
  const view = useRef({ top: 0, height: 0 });
  const anchor = useRef<{ key: string | number; delta: number } | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>());

  const { keys, offsets } = useMemo(
    () => layoutRows(items, itemKey, (item, key) => heights.current.get(key) ?? estimate(item), gap),
    // version: a measured height changed
    [items, itemKey, estimate, gap, version],
  );
  const top = view.current.top;
  const [start, end] = visibleRange(offsets, top - overscan, top + view.current.height + overscan);

  // Remember which row is first on screen, to keep it in place.
  const rememberAnchor = () => {
    const el = scroller.current;
    if (!el || items.length === 0) return;
    const y = el.scrollTop;
    const [first] = visibleRange(offsets, y, y + 1);
    anchor.current = el.scrollTop > 0 && first < items.length ? { key: keys[first], delta: offsets[first] - y } : null;
  };

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    view.current = { top: el.scrollTop, height: el.clientHeight };
    rememberAnchor();
    const y = el.scrollTop;
    const [s, e] = visibleRange(offsets, y - overscan, y + el.clientHeight + overscan);
    // Draw again only when the drawn rows no longer cover the screen with margin.
    if (s < start || e > end || s > start + 8 || e < end - 8) bump();
  };

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const ro = new ResizeObserver(() => {
      const height = el.clientHeight;
      if (height !== view.current.height) {
        view.current = { top: el.scrollTop, height };
        bump();
      }
      if (latestMeasure.current(true)) bump();
    });
    ro.observe(el);
    observer.current = ro;
    view.current = { top: el.scrollTop, height: el.clientHeight };
    bump();
    return () => {
      ro.disconnect();
      observer.current = null;
      observed.current.clear();
    };
  }, []);

  // Reads the heights of the drawn rows (after a draw only those not read
  // before: the resize observer reports later changes); true when one moved
  // the rows below it.
  function measure(all: boolean): boolean {
    const host = list.current;
    if (!host) return false;
    let changed = false;
    const rows = host.children;
    for (let i = 0; i < rows.length && start + i < items.length; i++) {
      const key = keys[start + i];
      const before = heights.current.get(key);
      if (!all && before !== undefined) continue;
      const h = (rows[i] as HTMLElement).getBoundingClientRect().height;
      if (!(h > 0)) continue;
      if (before === h) continue;
      heights.current.set(key, h);
      // Only a height that differs from the one the rows were laid out with
      // moves anything; a good estimate costs no second draw.
      const used = before ?? estimate(items[start + i]);
      if (Math.abs(used - h) > 0.5) changed = true;
    }
    return changed;
  }

  // The observer outlives the draws: it reads the rows of the latest one.
  const latestMeasure = useRef(measure);
  latestMeasure.current = measure;

  // Corrections after a draw (new heights, the first row put back in place)
  // draw once more; a few per frame at most, so that a layout that cannot
  // settle never holds the page.
  const corrections = useRef({ frame: -1, count: 0 });
  const mayCorrect = () => {
    const frame = Math.floor(performance.now() / 16);
    if (corrections.current.frame !== frame) corrections.current = { frame, count: 0 };
    return ++corrections.current.count <= 6;
  };

  useLayoutEffect(() => {
    const el = scroller.current;
    const host = list.current;
    if (!el || !host) return;
    // Watch the drawn rows for later changes of height (a card opens, fonts arrive).
    const ro = observer.current;
    if (ro) {
      const now = new Set<Element>(Array.from(host.children));
      for (const old of observed.current) if (!now.has(old)) ro.unobserve(old);
      for (const row of now) if (!observed.current.has(row)) ro.observe(row);
      observed.current = now;
    }
    if (measure(false)) {
      if (mayCorrect()) bump();
      return;
    }
    // Keep the remembered first row where it was (as far as the list can scroll).
    const a = anchor.current;
    const i = a ? keys.indexOf(a.key) : -1;
    if (a && i >= 0) {
      const max = Math.max(0, el.scrollHeight - el.clientHeight);
      const want = Math.min(max, Math.max(0, offsets[i] - a.delta));
      if (Math.abs(want - el.scrollTop) > 0.5 && mayCorrect()) {
        el.scrollTop = want;
        view.current = { top: el.scrollTop, height: el.clientHeight };
        bump();
        return;
      }
    }
    rememberAnchor();
  });

  const Tag = listTag as unknown as 'ul';
  const rows: ComponentChildren[] = [];
  for (let i = start; i < end; i++) rows.push(renderRow(items[i], i));
  const total = offsets[items.length] ?? 0;
  const listStyle: JSX.CSSProperties = { transform: `translateY(${offsets[start] ?? 0}px)`, gap: `${gap}px` };

  return (
    <div ref={scroller} class={`vlist ${props.class ?? ''}`} onScroll={onScroll} aria-label={props.ariaLabel}>
      <div class="vlist-space" style={{ height: `${Math.max(0, total - gap)}px` }}>
        <Tag ref={list as never} class={`vlist-rows ${props.listClass ?? ''}`} style={listStyle}>
          {rows}
        </Tag>
      </div>
    </div>
  );
}
