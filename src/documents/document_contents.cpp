/*
 * Turns stored orders, settings and buyer rows into the parts an invoice or delivery note prints.
 * load_document_items comes first: the table lines, order numbers, sale date and shipping costs
 * are all derived from its rows, and the shipping also needs the counts from count_order_items.
 * The seller's and buyer's blocks are read separately and arrive as finished lines. Money texts
 * become whole cents before anything is added up. A failed read of items, counts or the buyer
 * comes back as an error, while a failed read of the tracking number counts as having none.
 */
#include "documents/document_contents.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/json.h"
#include "core/money.h"
#include "db/settings_store.h"
#include "core/text.h"
#include "core/time_text.h"
#include "db/access.h"
#include "db/columns.h"

namespace pw::documents {
namespace {

// ?1 is the shipment, ?2 the buyer and ?3 the session; a null session lets the buyer's items of
// every session through. The column order is tied to the numbered reads in load_document_items, so
// a column added in the middle shifts every index after it.
constexpr std::string_view kItemsQuery =
    "SELECT i.id, o.id, o.external_id, o.total_amount, coalesce(o.currency, 'EUR'),\n"
    "                i.sequence_no, i.title, i.quantity, i.unit_price, i.sold_at\n"
    "           FROM order_items i JOIN orders o ON o.id = i.order_id\n"
    "          WHERE o.payment_status != 'cancelled'\n"
    "            AND ((?1 IS NOT NULL AND i.shipment_id = ?1)\n"
    "              OR (?1 IS NULL AND o.buyer_id = ?2 AND (?3 IS NULL OR o.session_id = ?3)))\n"
    "          ORDER BY i.sequence_no, i.id";

constexpr std::string_view kOrderItemCount = "SELECT count(*) FROM order_items WHERE order_id = ?1";

constexpr std::string_view kBuyerAddress =
    "SELECT external_id, full_name, company, street, street_extra, postal_code, city, country_code "
    "FROM buyers WHERE id = ?1";

constexpr std::string_view kTrackingNumber = "SELECT tracking_number FROM shipments WHERE id = ?1";

// An empty text counts as missing, so that it neither prints a blank line nor hides a fallback.
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

std::optional<std::string> non_empty_setting(db::Connection& conn, std::string_view key) {
  auto v = read_setting_value(conn, key);
  if (!present(v)) return std::nullopt;
  return v;
}

std::string town_line(const std::optional<std::string>& postal_code, const std::optional<std::string>& city) {
  // Trimming removes the joining blank when one half is missing: no postal code and "Köln" give
  // "Köln". With both missing the result is empty, which the callers take as no line at all.
  return std::string(trim_unicode(fmt::format("{} {}", postal_code.value_or(""), city.value_or(""))));
}

}  // namespace

Result<std::vector<DocumentItemRow>> load_document_items(db::Connection& conn, const DocumentScope& scope) {
  std::vector<DocumentItemRow> rows;
  auto read = db::for_each_read(conn, kItemsQuery,
                                {db::opt(scope.shipment_id), scope.buyer_id, db::opt(scope.session_id)},
                                [&](db::RowReader& r) {
                                  DocumentItemRow row;
                                  row.item_id = r.i64(0);
                                  row.order_id = r.i64(1);
                                  row.order_external_id = r.text(2);
                                  row.order_total = r.opt_text(3);
                                  row.currency = r.text(4);
                                  row.sequence_no = r.opt_i64(5);
                                  row.title = r.text(6);
                                  row.quantity = r.i64(7);
                                  row.unit_price = r.opt_text(8);
                                  row.sold_at = r.opt_text(9);
                                  rows.push_back(std::move(row));
                                });
  if (!read) return fail(read.error());
  return rows;
}

Result<std::map<int64_t, int64_t>> count_order_items(db::Connection& conn, const std::vector<DocumentItemRow>& rows) {
  std::set<int64_t> orders;
  // The set makes the count run once per order, however many of its rows are in the list.
  for (const auto& r : rows) orders.insert(r.order_id);
  std::map<int64_t, int64_t> counts;
  for (int64_t order : orders) {
    auto n = db::query_optional<int64_t>(conn, kOrderItemCount, {order},
                                         [](const db::Statement& s) { return s.get_i64(0); });
    if (!n) return fail(n.error());
    counts[order] = n->value_or(0);
  }
  return counts;
}

int64_t sum_shipping_cents(const std::vector<DocumentItemRow>& rows,
                           const std::map<int64_t, int64_t>& order_item_counts) {
  // What the rows say about one order. `rows` counts item rows and not quantities, so that it can
  // be compared with the count from count_order_items.
  struct OrderSum {
    int64_t rows = 0;
    int64_t items_cents = 0;
    std::optional<std::string> total;
  };
  std::map<int64_t, OrderSum> orders;
  for (const auto& r : rows) {
    auto [it, first] = orders.try_emplace(r.order_id);
    OrderSum& o = it->second;
    // Each row of an order repeats the same joined total, so the first one is taken and the rest
    // are ignored; adding them would multiply the total.
    if (first) o.total = r.order_total;
    ++o.rows;
    const int64_t price = r.unit_price ? parse_amount(*r.unit_price) : 0;
    // The quantity is clamped as in make_document_line, so the goods deducted here equal the line
    // totals the document prints.
    o.items_cents = add_cents(o.items_cents, multiply_cents(price, counted_quantity(r.quantity)));
  }
  int64_t shipping = 0;
  for (const auto& [order, o] : orders) {
    const auto count = order_item_counts.find(order);
    // If one of an order's two items travels in another shipment, rows is 1 and the count is 2.
    // The order is then skipped, as the absent item's price would otherwise be charged as
    // shipping.
    if (count == order_item_counts.end() || count->second != o.rows) continue;
    const int64_t total = o.total ? parse_amount(*o.total) : 0;
    const int64_t rest = subtract_cents(total, o.items_cents);
    // A total of 24.90 with items of 1 × 10.00 and 2 × 5.00 leaves 2490 - 2000 = 490 cents. A
    // negative rest is dropped per order and does not reduce the shipping of another order.
    if (rest > 0) shipping = add_cents(shipping, rest);
  }
  return shipping;
}

DocumentLine make_document_line(std::optional<int64_t> sequence_no, std::string title, int64_t quantity,
                                const std::optional<std::string>& unit_price) {
  DocumentLine line;
  line.sequence_no = sequence_no;
  line.title = std::move(title);
  // Clamped before the total is formed, since the total uses line.quantity: a stored quantity of 0
  // at 4.50 becomes one piece and 450 cents.
  line.quantity = counted_quantity(quantity);
  // Without a price text unit_price_cents stays unset, which keeps an unknown price apart from a
  // price of zero.
  if (unit_price) {
    line.unit_price_cents = parse_amount(*unit_price);
    line.total_cents = multiply_cents(*line.unit_price_cents, line.quantity);
  }
  return line;
}

std::vector<DocumentLine> build_document_lines(const std::vector<DocumentItemRow>& rows) {
  std::vector<DocumentLine> lines;
  lines.reserve(rows.size());
  for (const auto& r : rows) lines.push_back(make_document_line(r.sequence_no, r.title, r.quantity, r.unit_price));
  return lines;
}

int64_t lines_total_cents(const std::vector<DocumentLine>& lines) {
  int64_t sum = 0;
  for (const auto& l : lines) sum = add_cents(sum, l.total_cents);
  return sum;
}

std::vector<std::string> collect_order_external_ids(const std::vector<DocumentItemRow>& rows) {
  std::vector<std::string> ids;
  // The views point into `rows`, which stays unchanged during the call. Views into `ids` would
  // dangle once that vector grows and moves its strings.
  std::set<std::string_view> seen;
  for (const auto& r : rows)
    if (seen.insert(r.order_external_id).second) ids.push_back(r.order_external_id);
  return ids;
}

std::string sale_day(std::string_view sold_at) {
  // Sale times are stored in UTC; the day of the sale is the seller's day,
  // the same local calendar the issue date follows (a sale at 00:30 in a
  // German summer night is 22:30 UTC of the day before).
  if (const auto t = parse_timestamp(sold_at)) return format_local_datetime(*t, "%Y-%m-%d");
  return std::string(sold_at.substr(0, 10));
}

std::optional<std::string> latest_sale_date(const std::vector<DocumentItemRow>& rows) {
  std::optional<std::string> latest;
  for (const auto& r : rows) {
    if (!r.sold_at) continue;
    std::string date = sale_day(*r.sold_at);
    // Comparing as text is enough because year, month and day stand in falling order with fixed
    // widths: "2024-02-01" is greater than "2024-01-31".
    if (!latest || date > *latest) latest = std::move(date);
  }
  return latest;
}

std::string format_date_de(std::string_view date) {
  const auto digits = [&](size_t from, size_t n) {
    return std::ranges::all_of(date.substr(from, n), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The length test must stay first, because the index accesses and the substr calls in digits()
  // rely on ten characters. Only the shape is checked, not the calendar: "2024-03-05" becomes
  // "05.03.2024", and "2024-13-40" would become "40.13.2024".
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !digits(0, 4) || !digits(5, 2) || !digits(8, 2))
    return std::string(date);
  return fmt::format("{}.{}.{}", date.substr(8, 2), date.substr(5, 2), date.substr(0, 4));
}

DocumentSender load_document_sender(db::Connection& conn) {
  DocumentSender s;
  const std::string name = read_setting_value(conn, "sender_name").value_or("");
  const auto company = non_empty_setting(conn, "sender_company");
  // With a company the personal name moves down to the first line; without one the name is the
  // heading and is not repeated below it.
  s.heading = company ? *company : name;
  if (company && !name.empty()) s.lines.push_back(name);

  const std::string street = read_setting_value(conn, "sender_street").value_or("");
  const auto house_number = non_empty_setting(conn, "sender_house_number");
  const std::string street_line(trim_unicode(house_number ? fmt::format("{} {}", street, *house_number) : street));
  if (!street_line.empty()) s.lines.push_back(street_line);

  const std::string town =
      town_line(read_setting_value(conn, "sender_postal_code"), read_setting_value(conn, "sender_city"));
  if (!town.empty()) s.lines.push_back(town);

  // An unset country is taken as "DE", and "DE" prints no line, so only a sender abroad gets a
  // country line.
  const std::string country = read_setting_value(conn, "sender_country").value_or("DE");
  if (!country.empty() && country != "DE") s.lines.push_back(country);

  s.email = non_empty_setting(conn, "sender_email");
  s.phone = non_empty_setting(conn, "sender_phone");
  s.tax_number = non_empty_setting(conn, "invoice_tax_number");
  s.vat_id = non_empty_setting(conn, "invoice_vat_id");
  return s;
}

bool sender_complete(const DocumentSender& sender) {
  return !trim_unicode(sender.heading).empty() && sender.lines.size() >= 2;
}

std::vector<std::string> buyer_address_lines(const BuyerAddress& a, const std::optional<std::string>& name_line) {
  std::vector<std::string> lines;
  if (present(a.company)) lines.push_back(*a.company);
  // The name line goes in as given, even when empty; the other parts are left out when they are
  // empty.
  if (name_line) lines.push_back(*name_line);
  if (present(a.street)) lines.push_back(*a.street);
  if (present(a.street_extra)) lines.push_back(*a.street_extra);
  if (std::string town = town_line(a.postal_code, a.city); !town.empty()) lines.push_back(std::move(town));
  if (present(a.country_code) && *a.country_code != "DE") lines.push_back(*a.country_code);
  return lines;
}

Result<DocumentRecipient> load_buyer_address_block(db::Connection& conn, int64_t buyer_id) {
  std::optional<DocumentRecipient> found;
  auto read = db::for_each_read(conn, kBuyerAddress, {buyer_id}, [&](db::RowReader& r) {
    DocumentRecipient out;
    out.customer_number = r.text(0);
    const auto full_name = r.opt_text(1);
    // Filled by position: columns 2 to 7 have to follow the field order of BuyerAddress. All
    // fields have the same type, so swapping two in the query or the struct would still compile
    // and mix up the address.
    const BuyerAddress address{r.opt_text(2), r.opt_text(3), r.opt_text(4), r.opt_text(5), r.opt_text(6), r.opt_text(7)};
    // The name line is always there: the full name, else the user name.
    out.lines = buyer_address_lines(address, present(full_name) ? *full_name : out.customer_number);
    found = std::move(out);
  });
  if (!read) return fail(read.error());
  // The read itself succeeded but gave no row, which is reported apart from a database error.
  if (!found) return fail(AppError::other("Kunde existiert nicht (mehr)."));
  return std::move(*found);
}

std::vector<std::string> split_nonempty_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The bound includes text.size() so that an empty rest is still visited once; the last round
  // sets start to size + 1 and ends the loop. "A\r\n\n B" gives "A" and "B".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<std::string> load_shipment_tracking_number(db::Connection& conn, int64_t shipment_id) {
  auto tracking = db::query_optional<std::optional<std::string>>(conn, kTrackingNumber, {shipment_id},
                                                                 [](const db::Statement& s) { return s.get_text(0); });
  // Three layers are opened in turn: the read failed, there is no such shipment, or its column is
  // null or empty.
  if (!tracking || !*tracking || !present(**tracking)) return std::nullopt;
  return ***tracking;
}

std::string texts_to_json_array(const std::vector<std::string>& texts) { return to_compact(Json(texts)); }

}  // namespace pw::documents
