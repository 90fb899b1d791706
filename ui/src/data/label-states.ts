// The sale-label state of the listed items follows the print queue. The queue
// reports after every tick ("print-status"); instead of loading every order
// of a large show again each time, a view asks the queue for its newest jobs
// and sets the state of the items those jobs print. When the queue holds more
// jobs than it lists at once, some change may not be among them: the whole
// list then loads again a little later, once for a burst of ticks.
import { useEffect } from 'preact/hooks';
import { invoke } from '../ipc';
import type { CustomerGroup, OrderItemRow, OrderRow, PrintJobRow } from '../records';
import { store, type Loaded } from './use-command';

/** list_print_jobs answers at most this many jobs, the newest first. */
export const JOBS_LISTED = 200;
/** How long a full reload waits when the jobs' list was not complete (ms). */
export const FULL_RELOAD_DELAY_MS = 3000;

export type LabelJobs = ReadonlyMap<number, PrintJobRow>;

/** The newest sale-label job of each item. */
export function newestLabelJobs(jobs: readonly PrintJobRow[]): Map<number, PrintJobRow> {
  const newest = new Map<number, PrintJobRow>();
  for (const job of jobs) {
    if (job.kind !== 'item_label') continue;
    const had = newest.get(job.ref_id);
    if (!had || job.id > had.id) newest.set(job.ref_id, job);
  }
  return newest;
}

/** An item as the backend lists it once `job` is its newest sale-label job. */
export function withLabelJob(item: OrderItemRow, job: PrintJobRow | undefined): OrderItemRow {
  if (!job) return item;
  // The printed mark is set once and stays, whatever later jobs do.
  const printedAt = item.printed_at ?? (job.status === 'done' ? job.completed_at : null);
  const error = job.last_error ?? null;
  if (item.print_status === job.status && (item.print_error ?? null) === error && item.printed_at === printedAt) return item;
  return { ...item, print_status: job.status, print_error: error, printed_at: printedAt };
}

function withLabelJobs(items: OrderItemRow[], jobs: LabelJobs): OrderItemRow[] {
  let changed = false;
  const out = items.map((i) => {
    const next = withLabelJob(i, jobs.get(i.id));
    if (next !== i) changed = true;
    return next;
  });
  return changed ? out : items;
}

/** Orders with their items' label states; a new order whose items are all printed counts as printed. */
export function applyToOrders(orders: OrderRow[], jobs: LabelJobs): OrderRow[] {
  if (jobs.size === 0) return orders;
  let changed = false;
  const out = orders.map((o) => {
    const items = withLabelJobs(o.items, jobs);
    if (items === o.items) return o;
    changed = true;
    // As the queue does: the label just printed was the order's last one.
    const justPrinted = items.some((i, n) => i.printed_at && !o.items[n].printed_at);
    const printed = o.status === 'new' && justPrinted && items.every((i) => i.printed_at);
    return { ...o, items, status: printed ? 'printed' : o.status };
  });
  return changed ? out : orders;
}

/** Buyer groups with their items' label states. */
export function applyToGroups(groups: CustomerGroup[], jobs: LabelJobs): CustomerGroup[] {
  if (jobs.size === 0) return groups;
  let changed = false;
  const out = groups.map((g) => {
    const items = withLabelJobs(g.items, jobs);
    if (items === g.items) return g;
    changed = true;
    return { ...g, items };
  });
  return changed ? out : groups;
}

/** Keeps the label states of a shown list current with the print queue's ticks. */
export function useLabelStates<T>(loaded: Loaded<T>, apply: (data: T, jobs: LabelJobs) => T): void {
  const { patch, reload, confirm } = loaded;
  useEffect(() => {
    let gone = false;
    let running = false;
    let again = false;
    let fullReload: ReturnType<typeof setTimeout> | null = null;

    const follow = async () => {
      if (running) {
        again = true;
        return;
      }
      running = true;
      do {
        again = false;
        const version = store.version('print');
        let jobs: PrintJobRow[] | null = null;
        try {
          jobs = await invoke('list_print_jobs', {});
        } catch {
          if (!gone) void reload();
        }
        if (gone) break;
        if (!jobs) continue;
        const newest = newestLabelJobs(jobs);
        patch((data) => apply(data, newest));
        if (jobs.length < JOBS_LISTED) {
          // All jobs were listed: the labels are as current as a full reload would make them.
          confirm('print', version);
        } else if (fullReload === null) {
          fullReload = setTimeout(() => {
            fullReload = null;
            if (!gone) void reload();
          }, FULL_RELOAD_DELAY_MS);
        }
      } while (again && !gone);
      running = false;
    };

    const stop = store.onBump((topic) => {
      if (topic === 'print') void follow();
    });
    return () => {
      gone = true;
      stop();
      if (fullReload) clearTimeout(fullReload);
    };
  }, [patch, reload, confirm, apply]);
}
