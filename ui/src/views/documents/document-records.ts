// The backend's document records: issued documents, their list and page,
// packing lists, and the document settings.

export interface PackingListCreated {
  path: string;
  customers: number;
  pages: number;
}

/** An issued document as create_document and create_credit_note answer it (more fields than read here). */
export interface DocumentCreated {
  path: string;
  number: string;
  created: boolean;
}

export type DocumentKind = 'invoice' | 'delivery_note' | 'credit_note';

/** One entry of `list_documents` as the documents view reads it. */
export interface DocumentRow {
  id: number;
  kind: DocumentKind;
  number: string;
  issued_on: string | null;
  buyer_username: string | null;
  buyer_name: string | null;
  order_ids: string[] | null;
  shipment_id: number | null;
  reference_number: string | null;
  cancelled_by: string | null;
  note: string | null;
  session_id: number | null;
  session_title: string | null;
  total: string | null;
  currency: string | null;
  path: string;
  file_exists: boolean;
}

/** One window of `find_documents` with the count and figures over every matching document. */
export interface DocumentPage {
  documents: DocumentRow[];
  matching: number;
  invoices: number;
  delivery_notes: number;
  credit_notes: number;
  /** invoices and credit notes added up, a decimal text with a point */
  invoice_sum: string;
  /** every document in the database, whatever the filters */
  all_documents: number;
}

/** The document settings; the three next numbers are previews that a save ignores. */
export interface DocumentSettings {
  tax_mode: string;
  tax_rate_percent: number;
  tax_number: string;
  vat_id: string;
  footer: string;
  invoice_prefix: string;
  delivery_note_prefix: string;
  credit_note_prefix: string;
  next_invoice_number: string;
  next_delivery_note_number: string;
  next_credit_note_number: string;
}
