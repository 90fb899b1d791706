/*
 * Collects the bought items from the database, groups them by buyer, sorts the groups and saves
 * them as a PDF. create_packing_list runs the steps in order: read_list under the lock, then
 * sorting, then rendering in memory, and last the write to disk. A failure at one step ends the
 * call with that step's error.
 */
#include "documents/packing_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "core/clock.h"
#include "core/money.h"
#include "core/text.h"
#include "core/time_text.h"
#include "db/access.h"
#include "db/columns.h"
#include "documents/document_contents.h"
#include "documents/packing_list_pdf.h"
#include "printing/pdfkit.h"

namespace pw::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSessionTitle = "SELECT title FROM sessions WHERE id = ?1";

// A NULL parameter switches its filter off. The columns are read by position in read_list and
// address_lines, so a column added in the middle shifts the indexes there. SQLite sorts NULL
// first, which puts items without a running number at the start of their buyer's group.
constexpr std::string_view kItems =
    "SELECT b.id, b.external_id, b.full_name, b.company, b.street, b.street_extra,\n"
    "                b.postal_code, b.city, b.country_code,\n"
    "                i.sequence_no, i.title, i.quantity, i.unit_price, i.storage_slot\n"
    "           FROM order_items i\n"
    "           JOIN orders o ON o.id = i.order_id\n"
    "           JOIN buyers b ON b.id = o.buyer_id\n"
    "          WHERE (?1 IS NULL OR o.session_id = ?1)\n"
    "            AND (?2 IS NULL OR b.id = ?2)\n"
    "            AND o.payment_status != 'cancelled'\n"
    "          ORDER BY b.id, i.sequence_no";

std::vector<std::string> address_lines(db::RowReader& r) {
  return buyer_address_lines(
      BuyerAddress{r.opt_text(3), r.opt_text(4), r.opt_text(5), r.opt_text(6), r.opt_text(7), r.opt_text(8)});
}

struct ListData {
  std::string title;
  std::vector<PackingGroup> groups;
};

Result<ListData> read_list(db::Connection& conn, std::optional<int64_t> session_id, std::optional<int64_t> buyer_id) {
  ListData data;
  data.title = "Alle Sessions";
  if (session_id) {
    auto title = db::query_optional<std::string>(conn, kSessionTitle, {*session_id},
                                                 [](const db::Statement& s) { return s.get_text(0).value_or(""); });
    if (!title) return fail(title.error());
    // An id without a session row still gets a list title, "Session".
    data.title = title->value_or("Session");
  }
  // Keyed by buyer id, so two buyers with the same name stay apart and the groups start out in id
  // order.
  std::map<int64_t, PackingGroup> groups;
  auto read = db::for_each_read(conn, kItems, {db::opt(session_id), db::opt(buyer_id)}, [&](db::RowReader& r) {
    const int64_t buyer = r.i64(0);
    auto [it, first] = groups.try_emplace(buyer);
    PackingGroup& group = it->second;
    // The buyer's columns repeat on each joined row; the first row of a buyer fills them in.
    if (first) {
      group.external_id = r.text(1);
      group.full_name = r.opt_text(2);
      group.address_lines = address_lines(r);
    }
    PackingItem item;
    item.sequence_no = r.opt_i64(9);
    item.title = r.text(10);
    item.quantity = r.i64(11);
    item.unit_price = r.opt_text(12);
    item.storage_slot = r.opt_text(13);
    // The sum counts at least one piece: a price of 4.50 € adds 450 cents at quantity 0 and 1350
    // at quantity 3. An item without a price adds nothing.
    if (item.unit_price)
      group.total_cents =
          add_cents(group.total_cents, multiply_cents(parse_amount(*item.unit_price), std::max<int64_t>(item.quantity, 1)));
    group.items.push_back(std::move(item));
  });
  if (!read) return fail(read.error());
  data.groups.reserve(groups.size());
  for (auto& [id, group] : groups) data.groups.push_back(std::move(group));
  return data;
}

// German letters as they are written without them ("Verkäufe" names its
// file "verkaeufe"): the name stays readable and plain ASCII, which every
// file system, archive and mail program takes as it is.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kGermanLetters = {
    {{"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"Ä", "ae"}, {"Ö", "oe"}, {"Ü", "ue"}, {"ß", "ss"}, {"ẞ", "ss"}}};

std::string_view trim_dashes(std::string_view text) {
  while (text.starts_with('-')) text.remove_prefix(1);
  while (text.ends_with('-')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Takes quantities as stored, without the minimum of one that the money total uses.
int64_t packing_group_pieces(const PackingGroup& group) {
  int64_t pieces = 0;
  for (const auto& item : group.items) pieces = add_cents(pieces, item.quantity);
  return pieces;
}

// Counts each group's pieces once before sorting and sorts light pointers in place of whole
// groups. Groups "b" with 3 pieces, "x" with 5 and "a" with 3 come out as x, a, b.
void sort_packing_groups(std::vector<PackingGroup>& groups) {
  std::vector<std::pair<int64_t, PackingGroup*>> keyed;
  keyed.reserve(groups.size());
  for (auto& g : groups) keyed.emplace_back(packing_group_pieces(g), &g);
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    // std::string compares its chars as unsigned bytes (char_traits<char>).
    return a.second->external_id < b.second->external_id;
  });
  std::vector<PackingGroup> sorted;
  sorted.reserve(groups.size());
  // The pointers lead into `groups`, so that vector must stay untouched until each group has been
  // moved out; it is replaced afterwards.
  for (auto& [pieces, group] : keyed) sorted.push_back(std::move(*group));
  groups = std::move(sorted);
}

// Runs of dashes are kept, and only the ends are trimmed: "Müller & Söhne" becomes
// "mueller---soehne". A text without letters or digits comes out empty.
std::string packing_list_slug(std::string_view text) {
  std::string slug;
  // A multi-byte character cut off at the end can push i past the size, which simply ends the
  // loop.
  for (size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    // Must come before the byte tests, where the first byte of an umlaut would count as a foreign
    // character and give "-".
    const auto german = std::ranges::find_if(kGermanLetters, [&](const auto& l) { return rest.starts_with(l.first); });
    if (german != kGermanLetters.end()) {
      slug += german->second;
      i += german->first.size();
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') slug.push_back(char(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug.push_back(char(c));
    else slug.push_back('-');
    // One "-" per character, not per byte.
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  }
  return std::string(trim_dashes(slug));
}

Result<PackingListResult> create_packing_list(db::Db& db, const fs::path& data_dir, const Clock& clock,
                                              std::optional<int64_t> session_id, std::optional<int64_t> buyer_id) {
  // The lambda bounds the life of the lock: it is released on return, and the data that leaves is
  // held by value.
  Result<ListData> data = [&] {
    auto conn = db.lock();
    return read_list(*conn, session_id, buyer_id);
  }();
  if (!data) return fail(data.error());
  if (data->groups.size() > 1) sort_packing_groups(data->groups);

  const fs::path folder = data_dir / "packlisten";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::io(ec.message()));
  // With a buyer filter there is at most one group, so the front one is that buyer. If nothing was
  // bought the name falls back to "alle-kunden", but rendering then fails and no file is written.
  const std::string customer_slug =
      buyer_id && !data->groups.empty() ? packing_list_slug(data->groups.front().external_id) : "alle-kunden";
  // Taken once, so that the file name and the page heads show the same moment.
  const auto made_at = clock.now();
  const std::string name = fmt::format("packliste_{}_{}_{}.pdf", packing_list_slug(data->title), customer_slug,
                                       format_local_datetime(made_at, "%Y%m%d-%H%M%S"));

  // Rendered completely in memory first; a failed layout leaves no file behind, though the folder
  // may already have been created.
  auto pdf = render_packing_list_pdf(data->title, data->groups, made_at);
  if (!pdf) return fail(pdf.error());
  const fs::path path = folder / name;
  if (auto written = printing::save_pdf_bytes(path, pdf->bytes); !written) return fail(written.error());
  return PackingListResult{path.string(), pdf->pages, data->groups.size()};
}

}  // namespace pw::documents
