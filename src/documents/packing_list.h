#pragma once
// Packing lists: every bought item of the orders that are not cancelled, of
// one session or all, one buyer or all, grouped by buyer with the buyers of
// the most pieces first, written as an A4 PDF into "packlisten". Only reads:
// no row records the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/clock.h"
#include "db/db.h"

namespace pw::documents {

struct PackingItem {
  std::optional<int64_t> sequence_no;
  std::string title;
  int64_t quantity = 1;  // as stored
  std::optional<std::string> unit_price;
  std::optional<std::string> storage_slot;
};

struct PackingGroup {
  std::string external_id;  // the buyer's eBay user name
  std::optional<std::string> full_name;
  std::vector<std::string> address_lines;
  std::vector<PackingItem> items;  // by running number
  int64_t total_cents = 0;
};

// The sum of the group's stored quantities.
int64_t packing_group_pieces(const PackingGroup& group);

// Stable: more pieces first, then user names in byte order.
void sort_packing_groups(std::vector<PackingGroup>& groups);

// A–Z lower-cased, a–z and 0–9 kept, ä ö ü (either case) written ae oe ue
// and ß ss, every other character "-", leading and trailing "-" removed: a
// file-name part of ASCII letters, digits and "-" only, so nothing from the
// text can lead out of the folder.
std::string packing_list_slug(std::string_view text);

struct PackingListResult {
  std::string path;
  size_t pages = 0;
  size_t customers = 0;
};

// Holds Db's lock only while it reads; sorting and the PDF come after. The
// file name and the pages carry the moment `clock` tells.
Result<PackingListResult> create_packing_list(db::Db& db, const std::filesystem::path& data_dir, const Clock& clock,
                                              std::optional<int64_t> session_id, std::optional<int64_t> buyer_id);

}  // namespace pw::documents
