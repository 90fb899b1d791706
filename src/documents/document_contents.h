#pragma once
// What an invoice or delivery note covers and says, gathered from the
// database and the settings: the items of one shipment or of one buyer
// (optionally within one session), their table lines, the order numbers, the
// shipping costs an invoice charges, the date of sale, and the seller's and
// buyer's blocks. All of it runs on a connection whose lock the caller holds.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "db/sqlite.h"
#include "documents/document_types.h"

namespace pw::documents {

// What one document covers. With a shipment, the shipment alone selects the
// items; without one, the buyer's items (in the session, or in all).
struct DocumentScope {
  int64_t buyer_id = 0;
  std::optional<int64_t> session_id;
  std::optional<int64_t> shipment_id;
  std::optional<std::string> tracking_number;  // never the empty text
};

struct DocumentItemRow {
  int64_t item_id = 0;
  int64_t order_id = 0;
  std::string order_external_id;  // the eBay order number
  std::optional<std::string> order_total;
  std::string currency;
  std::optional<int64_t> sequence_no;
  std::string title;
  int64_t quantity = 1;
  std::optional<std::string> unit_price;
  std::optional<std::string> sold_at;
};

// The items of the scope, leaving out cancelled orders: items without a
// running number first, then by running number and item id.
Result<std::vector<DocumentItemRow>> load_document_items(db::Connection& conn, const DocumentScope& scope);

// For each distinct order of the rows, the number of all its items, whatever
// their shipment.
Result<std::map<int64_t, int64_t>> count_order_items(db::Connection& conn, const std::vector<DocumentItemRow>& rows);

// Shipping costs of an invoice: an order's total minus its item prices,
// charged only on the document that holds every item of the order and only
// when positive.
int64_t sum_shipping_cents(const std::vector<DocumentItemRow>& rows, const std::map<int64_t, int64_t>& order_item_counts);

// The quantity as a document counts it: at least 1.
inline int64_t counted_quantity(int64_t quantity) { return quantity < 1 ? 1 : quantity; }
// One table line of an item: price read from its money text, total = price ×
// quantity (0 without a price).
DocumentLine make_document_line(std::optional<int64_t> sequence_no, std::string title, int64_t quantity,
                                const std::optional<std::string>& unit_price);
std::vector<DocumentLine> build_document_lines(const std::vector<DocumentItemRow>& rows);
// The sum of the lines' totals.
int64_t lines_total_cents(const std::vector<DocumentLine>& lines);

// Order numbers in row order, each kept at its first appearance.
std::vector<std::string> collect_order_external_ids(const std::vector<DocumentItemRow>& rows);

// The local calendar day ("YYYY-MM-DD") of a stored UTC sale time; a text
// that does not read as a time gives its first ten characters.
std::string sale_day(std::string_view sold_at);
// The latest sale day of the rows; none without any sale time.
std::optional<std::string> latest_sale_date(const std::vector<DocumentItemRow>& rows);
// "YYYY-MM-DD" as "DD.MM.YYYY"; any other text unchanged.
std::string format_date_de(std::string_view date);

// The seller's block from the sender and tax settings. Never fails.
DocumentSender load_document_sender(db::Connection& conn);
// Whether an invoice or delivery note may carry this sender: a name or
// company and at least two address lines.
bool sender_complete(const DocumentSender& sender);
inline constexpr std::string_view kSenderIncomplete =
    "Absenderadresse unvollständig — Einstellungen → Absender (Name/Firma, Straße, PLZ, Ort).";

// A buyer's postal address as stored; missing columns are none.
struct BuyerAddress {
  std::optional<std::string> company;
  std::optional<std::string> street;
  std::optional<std::string> street_extra;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::optional<std::string> country_code;
};
// The address as lines: the company, then `name_line` when given, street,
// street extra, postal code and town, and the country unless it is "DE".
// Empty values leave their line out.
std::vector<std::string> buyer_address_lines(const BuyerAddress& address,
                                             const std::optional<std::string>& name_line = std::nullopt);

// The buyer's block; "Kunde existiert nicht (mehr)." without the buyer.
Result<DocumentRecipient> load_buyer_address_block(db::Connection& conn, int64_t buyer_id);

// The non-empty lines of a text, each trimmed ("\r\n" counts as a line break).
std::vector<std::string> split_nonempty_lines(std::string_view text);

// The shipment's tracking number; none when missing, empty or unreadable.
std::optional<std::string> load_shipment_tracking_number(db::Connection& conn, int64_t shipment_id);

// JSON array of texts without blanks, as documents.order_ids holds them.
std::string texts_to_json_array(const std::vector<std::string>& texts);

}  // namespace pw::documents
