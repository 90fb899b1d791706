// The schema of parcelwren.db, one SQL text per version. Existing database
// files were built by exactly these statements: never edit a migration that
// has shipped, add a new one.
#include <array>
#include <string>

#include "config/app_config.h"
#include "db/db.h"

namespace pw::db {
namespace {

const std::string kMigration1 = R"SQL(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  platform TEXT NOT NULL,
  marketplace TEXT NOT NULL,
  display_name TEXT NOT NULL,
  keychain_ref TEXT NOT NULL,
  token_expires_at TEXT,
  last_sync_at TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (platform, marketplace, display_name)
);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  sequence_counter INTEGER NOT NULL DEFAULT 0,
  note TEXT
);
CREATE TABLE buyers (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  external_id TEXT NOT NULL,
  full_name TEXT,
  company TEXT,
  street TEXT,
  street_extra TEXT,
  postal_code TEXT,
  city TEXT,
  state_province TEXT,
  country_code TEXT,
  email TEXT,
  phone TEXT,
  note TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (account_id, external_id)
);
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  session_id INTEGER REFERENCES sessions(id),
  buyer_id INTEGER NOT NULL REFERENCES buyers(id),
  external_id TEXT NOT NULL,
  created_at_remote TEXT NOT NULL,
  modified_at_remote TEXT,
  payment_status TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'new',
  total_amount TEXT,
  currency TEXT DEFAULT 'EUR',
  raw_json TEXT NOT NULL,
  first_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (account_id, external_id)
);
CREATE TABLE shipments (
  id INTEGER PRIMARY KEY,
  buyer_id INTEGER NOT NULL REFERENCES buyers(id),
  session_id INTEGER REFERENCES sessions(id),
  weight_kg REAL,
  length_cm REAL,
  width_cm REAL,
  height_cm REAL,
  package_type TEXT DEFAULT 'parcel',
  carrier TEXT,
  service TEXT,
  shipcloud_id TEXT,
  tracking_number TEXT,
  label_path TEXT,
  label_format TEXT,
  cost TEXT,
  status TEXT NOT NULL DEFAULT 'draft',
  tracking_reported INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE order_items (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
  shipment_id INTEGER REFERENCES shipments(id),
  sequence_no INTEGER,
  external_id TEXT NOT NULL,
  item_id TEXT,
  sku TEXT,
  title TEXT NOT NULL,
  quantity INTEGER NOT NULL DEFAULT 1,
  unit_price TEXT,
  sold_format TEXT,
  sold_at TEXT,
  storage_slot TEXT,
  printed_at TEXT,
  packed_at TEXT,
  UNIQUE (order_id, external_id)
);
CREATE TABLE print_jobs (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  ref_id INTEGER NOT NULL,
  printer TEXT,
  payload_path TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  completed_at TEXT
);
CREATE TABLE package_sizes (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  length_cm REAL NOT NULL,
  width_cm REAL NOT NULL,
  height_cm REAL NOT NULL,
  max_weight_kg REAL NOT NULL,
  carrier TEXT,
  service TEXT,
  active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE INDEX idx_orders_session ON orders(session_id);
CREATE INDEX idx_orders_buyer ON orders(buyer_id);
CREATE INDEX idx_items_order ON order_items(order_id);
CREATE INDEX idx_items_sequence ON order_items(sequence_no);
CREATE INDEX idx_items_shipment ON order_items(shipment_id);
CREATE INDEX idx_jobs_status ON print_jobs(status);
)SQL";

// Print queue: time of the next attempt (back-off after errors).
const std::string kMigration2 = R"SQL(
ALTER TABLE print_jobs ADD COLUMN next_attempt_at TEXT;
CREATE INDEX idx_jobs_ref ON print_jobs(kind, ref_id);
)SQL";

// Packing: items the packer puts back to come later.
const std::string kMigration3 = R"SQL(
ALTER TABLE order_items ADD COLUMN deferred_at TEXT;
)SQL";

// Shipping: provider ids, shipping option, tracking URL, label error, dispatch date.
const std::string kMigration4 = R"SQL(
ALTER TABLE shipments ADD COLUMN provider TEXT;
ALTER TABLE shipments ADD COLUMN provider_shipment_id TEXT;
ALTER TABLE shipments ADD COLUMN parcel_id TEXT;
ALTER TABLE shipments ADD COLUMN shipping_option_code TEXT;
ALTER TABLE shipments ADD COLUMN tracking_url TEXT;
ALTER TABLE shipments ADD COLUMN label_error TEXT;
ALTER TABLE shipments ADD COLUMN shipped_at TEXT;
CREATE INDEX idx_shipments_session ON shipments(session_id);
CREATE INDEX idx_shipments_status ON shipments(status);
)SQL";

// Pickups: one pickup order per carrier and day.
const std::string kMigration5 = R"SQL(
CREATE TABLE pickups (
  id INTEGER PRIMARY KEY,
  provider TEXT NOT NULL,
  provider_pickup_id TEXT,
  carrier_code TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'requested',
  provider_status TEXT,
  start_at TEXT NOT NULL,
  end_at TEXT NOT NULL,
  parcel_count INTEGER NOT NULL,
  total_weight_kg REAL NOT NULL,
  reference TEXT,
  tracking_number TEXT,
  error TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
ALTER TABLE shipments ADD COLUMN pickup_id INTEGER REFERENCES pickups(id);
CREATE INDEX idx_shipments_pickup ON shipments(pickup_id);
)SQL";

// Documents (invoice, delivery note) as local A4 PDF files.
const std::string kMigration6 = R"SQL(
CREATE TABLE documents (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  number TEXT NOT NULL UNIQUE,
  buyer_id INTEGER NOT NULL REFERENCES buyers(id),
  session_id INTEGER REFERENCES sessions(id),
  shipment_id INTEGER REFERENCES shipments(id),
  order_ids TEXT NOT NULL,
  issued_on TEXT NOT NULL,
  total_cents INTEGER NOT NULL,
  currency TEXT NOT NULL DEFAULT 'EUR',
  path TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_documents_shipment ON documents(shipment_id);
CREATE INDEX idx_documents_buyer ON documents(buyer_id, session_id);
CREATE TABLE document_items (
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  order_item_id INTEGER NOT NULL REFERENCES order_items(id),
  PRIMARY KEY (document_id, order_item_id)
);
)SQL";

// Credit notes refer to the invoice they cancel and may carry a reason.
const std::string kMigration7 = R"SQL(
ALTER TABLE documents ADD COLUMN reference_id INTEGER REFERENCES documents(id);
ALTER TABLE documents ADD COLUMN note TEXT;
CREATE INDEX idx_documents_reference ON documents(reference_id);
)SQL";

// Push events from the relay, kept for the latency report.
const std::string kMigration8 = R"SQL(
CREATE TABLE push_events (
  id INTEGER PRIMARY KEY,
  topic TEXT,
  kennung TEXT,
  relay_received_at TEXT,
  app_received_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_push_events_kennung ON push_events(kennung);
)SQL";

// The relay moved: a stored former default address becomes the current one.
const std::string kMigration9 = std::string("UPDATE settings SET value = '") + std::string(config::kDefaultRelayUrl) +
                                "' WHERE key = 'relay_url' AND value IN ('" + std::string(config::kFormerRelayUrl) +
                                "', '" + std::string(config::kFormerRelayUrl) + "/');";

// Every document keeps what it was issued with: the tax mode and rate, the
// seller's block and what its amounts were computed from, so that a lost PDF
// and a credit note never take today's settings for an old invoice. Documents
// issued before this get the settings and items known now, the best there is.
const std::string kMigration10 = R"SQL(
ALTER TABLE documents ADD COLUMN tax_mode TEXT;
ALTER TABLE documents ADD COLUMN tax_rate_percent REAL;
ALTER TABLE documents ADD COLUMN sender TEXT;
ALTER TABLE documents ADD COLUMN contents TEXT;
UPDATE documents SET
  tax_mode = CASE WHEN kind = 'delivery_note' THEN NULL ELSE
    (SELECT value FROM settings WHERE key = 'invoice_tax_mode' AND value IN ('kleinunternehmer', 'differenz', 'regular'))
  END,
  tax_rate_percent = coalesce(
    (SELECT CAST(value AS REAL) FROM settings WHERE key = 'invoice_tax_rate'
        AND value GLOB '[0-9]*' AND value NOT GLOB '*[^0-9.]*' AND value NOT GLOB '*.*.*'), 19.0),
  sender = (
    WITH s(name, company, street, house, postal_code, city, country, email, phone, tax_number, vat_id) AS (SELECT
      coalesce((SELECT value FROM settings WHERE key = 'sender_name'), ''),
      coalesce((SELECT value FROM settings WHERE key = 'sender_company'), ''),
      coalesce((SELECT value FROM settings WHERE key = 'sender_street'), ''),
      coalesce((SELECT value FROM settings WHERE key = 'sender_house_number'), ''),
      coalesce((SELECT value FROM settings WHERE key = 'sender_postal_code'), ''),
      coalesce((SELECT value FROM settings WHERE key = 'sender_city'), ''),
      coalesce((SELECT value FROM settings WHERE key = 'sender_country'), 'DE'),
      (SELECT nullif(value, '') FROM settings WHERE key = 'sender_email'),
      (SELECT nullif(value, '') FROM settings WHERE key = 'sender_phone'),
      (SELECT nullif(value, '') FROM settings WHERE key = 'invoice_tax_number'),
      (SELECT nullif(value, '') FROM settings WHERE key = 'invoice_vat_id'))
    SELECT json_object(
      'heading', CASE WHEN company <> '' THEN company ELSE name END,
      'lines', json((SELECT json_group_array(line) FROM (
          SELECT 1 AS k, name AS line WHERE company <> '' AND name <> ''
          UNION ALL SELECT 2, trim(CASE WHEN house <> '' THEN street || ' ' || house ELSE street END)
            WHERE trim(CASE WHEN house <> '' THEN street || ' ' || house ELSE street END) <> ''
          UNION ALL SELECT 3, trim(postal_code || ' ' || city) WHERE trim(postal_code || ' ' || city) <> ''
          UNION ALL SELECT 4, country WHERE country NOT IN ('DE', '')
          ORDER BY k))),
      'email', email, 'phone', phone, 'tax_number', tax_number, 'vat_id', vat_id)
    FROM s),
  contents = json_object(
    'lines', json((SELECT json_group_array(json_object('sequence_no', i.sequence_no, 'title', i.title,
                                                       'quantity', i.quantity, 'unit_price', i.unit_price))
                     FROM (SELECT i.* FROM document_items di JOIN order_items i ON i.id = di.order_item_id
                            WHERE di.document_id = documents.id ORDER BY i.sequence_no, i.id) i)),
    'footer', coalesce((SELECT value FROM settings WHERE key = 'invoice_footer'), ''));
)SQL";

// Sendcloud purchases: the reference a purchase went out under (unique per
// installation and attempt), the number of attempts, whether the last one
// may have bought a label without a readable answer, and a cancellation that
// Sendcloud accepted but has not finished.
const std::string kMigration11 = R"SQL(
ALTER TABLE shipments ADD COLUMN sendcloud_reference TEXT;
ALTER TABLE shipments ADD COLUMN purchase_attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE shipments ADD COLUMN purchase_unresolved INTEGER NOT NULL DEFAULT 0;
ALTER TABLE shipments ADD COLUMN cancel_requested INTEGER NOT NULL DEFAULT 0;
)SQL";

// Orders eBay sent that could not be stored: kept, shown and asked for by
// id on every sync until they arrive or the seller dismisses them.
const std::string kMigration12 = R"SQL(
CREATE TABLE left_out_orders (
  account_id INTEGER NOT NULL,
  external_id TEXT NOT NULL,
  reason TEXT NOT NULL,
  first_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
  last_tried_at TEXT NOT NULL DEFAULT (datetime('now')),
  dismissed_at TEXT,
  PRIMARY KEY (account_id, external_id)
);
)SQL";

// Shipment ids are never given out twice: a purchase's reference at Sendcloud
// carries the id, and a draft discarded from the top of the list handed its
// id, and so its references, to the next shipment. The table is rebuilt with
// AUTOINCREMENT, every row and column kept as it was (same order of columns),
// its indexes made again; the runner turns foreign keys off around it so the
// rows that point at shipments stay as they are.
const std::string kMigration13 = R"SQL(
CREATE TABLE shipments_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  buyer_id INTEGER NOT NULL REFERENCES buyers(id),
  session_id INTEGER REFERENCES sessions(id),
  weight_kg REAL,
  length_cm REAL,
  width_cm REAL,
  height_cm REAL,
  package_type TEXT DEFAULT 'parcel',
  carrier TEXT,
  service TEXT,
  shipcloud_id TEXT,
  tracking_number TEXT,
  label_path TEXT,
  label_format TEXT,
  cost TEXT,
  status TEXT NOT NULL DEFAULT 'draft',
  tracking_reported INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  provider TEXT,
  provider_shipment_id TEXT,
  parcel_id TEXT,
  shipping_option_code TEXT,
  tracking_url TEXT,
  label_error TEXT,
  shipped_at TEXT,
  pickup_id INTEGER REFERENCES pickups(id),
  sendcloud_reference TEXT,
  purchase_attempts INTEGER NOT NULL DEFAULT 0,
  purchase_unresolved INTEGER NOT NULL DEFAULT 0,
  cancel_requested INTEGER NOT NULL DEFAULT 0
);
INSERT INTO shipments_new SELECT * FROM shipments;
DROP TABLE shipments;
ALTER TABLE shipments_new RENAME TO shipments;
CREATE INDEX idx_shipments_session ON shipments(session_id);
CREATE INDEX idx_shipments_status ON shipments(status);
CREATE INDEX idx_shipments_pickup ON shipments(pickup_id);
)SQL";

// An order item is looked up for the invoice it stands on: before a new
// invoice is issued (one invoice per sale) and in every list that shows it.
const std::string kMigration14 = R"SQL(
CREATE INDEX idx_document_items_item ON document_items(order_item_id);
)SQL";

// An order that arrives after a later show has begun is filed into the show
// its sale belongs to and marked, since it gets no automatic sale label; the
// order import looks up the sales around its time by this index.
const std::string kMigration15 = R"SQL(
ALTER TABLE orders ADD COLUMN filed_late INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_orders_created ON orders(created_at_remote);
)SQL";

// A left-out order names who bought what for how much (as eBay sent it), so
// the seller knows it without looking it up; its reason is the German
// meaning alone, the database's words stay in the log (reasons stored so far
// carried them in brackets at the end).
const std::string kMigration16 = R"SQL(
ALTER TABLE left_out_orders ADD COLUMN buyer_username TEXT;
ALTER TABLE left_out_orders ADD COLUMN buyer_name TEXT;
ALTER TABLE left_out_orders ADD COLUMN total TEXT;
ALTER TABLE left_out_orders ADD COLUMN currency TEXT;
ALTER TABLE left_out_orders ADD COLUMN items TEXT;
UPDATE left_out_orders SET reason = substr(reason, 1, instr(reason, ' (') - 1) WHERE instr(reason, ' (') > 1;
)SQL";

// A purchase records when its request went out: a look-up that finds nothing
// under a reference sent minutes ago does not yet prove that nothing was
// bought. A label found under a fresh reference that belongs to another
// parcel is remembered (Sendcloud's shipment id) until the seller has said
// whether to buy anew. And the installation's reference prefix is made anew:
// ids discarded before shipments were rebuilt were handed out once more,
// and so were the references that carry them; open purchases keep the
// reference they stored.
const std::string kMigration17 = R"SQL(
ALTER TABLE shipments ADD COLUMN purchase_sent_at TEXT;
ALTER TABLE shipments ADD COLUMN foreign_label TEXT;
DELETE FROM settings WHERE key = 'sendcloud_installation_ref';
)SQL";

const std::array<const std::string*, kSchemaVersion> kMigrations = {
    &kMigration1,  &kMigration2,  &kMigration3,  &kMigration4,  &kMigration5,  &kMigration6,
    &kMigration7,  &kMigration8,  &kMigration9,  &kMigration10, &kMigration11, &kMigration12,
    &kMigration13, &kMigration14, &kMigration15, &kMigration16, &kMigration17,
};

}  // namespace

const std::string& migration_sql(int i) { return *kMigrations.at(static_cast<size_t>(i - 1)); }

bool migration_rebuilds_tables(int i) { return i == 13; }

}  // namespace pw::db
