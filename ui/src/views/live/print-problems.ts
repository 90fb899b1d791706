// The live view's print problems line: besides the counts it names the newest
// failed print job and why it failed, so the seller knows what to fix before
// pressing "Alle nicht gedruckten jetzt drucken".
import { formatSeq } from '../../format';
import type { PrintJobRow } from '../../records';

/** What a job printed, in the seller's words: the sale label by its running number. */
function jobName(job: PrintJobRow, seqOfItem: (itemId: number) => number | null | undefined): string {
  if (job.kind === 'item_label') {
    const seq = seqOfItem(job.ref_id);
    return seq === null || seq === undefined ? 'Etikett' : `Etikett ${formatSeq(seq)}`;
  }
  if (job.kind === 'shipping_label') return `Versandlabel der Sendung #${job.ref_id}`;
  return `Druckauftrag ${job.id}`;
}

/**
 * " — zuletzt Etikett #007: {reason}" for the newest failed job of the shown
 * show, or "" when none is listed. A sale label belongs to the show whose
 * item it prints (`seqOfItem` knows the shown show's items: undefined for
 * another show's); the other kinds belong to every show.
 */
export function failedJobText(
  jobs: readonly PrintJobRow[] | null | undefined,
  seqOfItem: (itemId: number) => number | null | undefined,
): string {
  const ofShow = (j: PrintJobRow) => j.kind !== 'item_label' || seqOfItem(j.ref_id) !== undefined;
  let newest: PrintJobRow | null = null;
  for (const j of jobs ?? []) if (j.status === 'failed' && ofShow(j) && (!newest || j.id > newest.id)) newest = j;
  if (!newest) return '';
  const reason = newest.last_error?.trim() || 'ohne Angabe eines Grundes';
  return ` — zuletzt ${jobName(newest, seqOfItem)}: ${reason}`;
}
