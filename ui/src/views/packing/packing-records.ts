// The backend's answers to the pack station: scans, progress, the finish
// and the phone-scan session.

/** The answer of `pack_scan`. */
export interface ScanAnswer {
  status: string;
  message: string;
  item: {
    id: number;
    buyer_id: number;
    sequence_no?: number | null;
    title?: string;
    packed_at?: string | null;
    /** the state of the item's order */
    payment_status?: string;
  } | null;
  progress?: PackProgress | null;
}

export interface PackProgress {
  packed: number;
  deferred: number;
  total: number;
}

/** The answer of `pack_finish`. */
export interface FinishAnswer {
  shipment_id: number;
  items: number;
  orders_packed?: number;
  delivery_note: string | null;
  delivery_note_queued: boolean;
  delivery_note_error: string | null;
  /** packed items of cancelled orders that the shipment leaves out */
  cancelled_left_out?: number;
}

/** The answer of `scan_session_start`: a phone-scan session at the relay. */
export interface PhoneSession {
  url: string;
  svg: string;
  token_prefix: string;
  valid_hours: number;
}
