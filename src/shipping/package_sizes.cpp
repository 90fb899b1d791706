/*
 * Keeps the table of cartons and picks one for a shipment. Records from outside are checked and
 * converted to PackageSize, saved, and read back as the full list, which the suggestion also uses.
 * The suggestion compares needed litres and weight with each active carton from the smallest up.
 * Callers hold the database lock throughout.
 */
#include "shipping/package_sizes.h"

#include <algorithm>
#include <cmath>

#include "core/json.h"
#include "core/money.h"
#include "core/text.h"
#include "db/access.h"
#include "db/columns.h"
#include "db/settings_store.h"

namespace pw::shipping {
namespace {

// JSON has no NaN or infinity, so such a measure goes out as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Lengths are in centimetres and the weight limit in kilograms, as in the table's columns.
struct Seed {
  const char* name;
  double length, width, height, max_weight;
};
constexpr Seed kSeedCartons[] = {{"Luftpolsterumschlag", 25, 18, 3, 1},
                                 {"Kleinpaket-Box", 35, 25, 8, 2},
                                 {"Paket S", 30, 20, 15, 5},
                                 {"Paket M", 40, 30, 20, 10},
                                 {"Paket L", 60, 40, 30, 20}};

// Accepts a decimal comma: "1,5" is turned into "1.5" before it is parsed. A missing or unreadable
// setting gives 1.5.
double liters_per_item(db::Connection& conn) {
  auto text = read_setting(conn, "packaging_liters_per_item");
  if (!text) return 1.5;
  std::replace(text->begin(), text->end(), ',', '.');
  return read_decimal(*text).value_or(1.5);
}

}  // namespace

Json package_size_to_json(const PackageSize& p) {
  return JsonObject(9)
      .add("id", p.id)
      .add("name", p.name)
      .add("length_cm", finite_or_null(p.length_cm))
      .add("width_cm", finite_or_null(p.width_cm))
      .add("height_cm", finite_or_null(p.height_cm))
      .add("max_weight_kg", finite_or_null(p.max_weight_kg))
      .add("carrier", p.carrier)
      .add("service", p.service)
      .add("active", p.active)
      .take();
}

std::expected<PackageSize, std::string> package_size_from_json(const nlohmann::json& record) {
  // Must come first: the reads below use operator[] on a const record, which needs the key to
  // exist, and get, which throws on a wrong type.
  if (auto complaint = check_record(record, kPackageSizeFields)) return std::unexpected(*complaint);
  PackageSize p;
  // A missing or null id leaves p.id empty, and save_package_size then inserts instead of
  // updating.
  if (auto it = record.find("id"); it != record.end() && !it->is_null()) p.id = it->get<int64_t>();
  p.name = record["name"].get<std::string>();
  p.length_cm = record["length_cm"].get<double>();
  p.width_cm = record["width_cm"].get<double>();
  p.height_cm = record["height_cm"].get<double>();
  p.max_weight_kg = record["max_weight_kg"].get<double>();
  p.carrier = string_member(record, "carrier");
  p.service = string_member(record, "service");
  p.active = record["active"].get<bool>();
  return p;
}

// For example, 25 × 18 × 3 cm is 1350 cubic centimetres, or 1.35 litres.
double volume_litres(const PackageSize& p) { return p.length_cm * p.width_cm * p.height_cm / 1000; }

Result<std::vector<PackageSize>> load_package_sizes(db::Connection& conn) {
  std::vector<PackageSize> sizes;
  auto read =
      db::for_each_read(conn,
                        "SELECT id, name, length_cm, width_cm, height_cm, max_weight_kg, carrier, service, active "
                        "FROM package_sizes ORDER BY length_cm * width_cm * height_cm",
                        {}, [&](db::RowReader& r) {
                          PackageSize p;
                          p.id = r.i64(0);
                          p.name = r.text(1);
                          // A measure must be a number: NULL or text is a damaged row.
                          const auto measure = [&](int i) {
                            auto v = r.opt_f64(i);
                            if (!v) (void)r.i64(i);  // records the wrong type
                            return v.value_or(0);
                          };
                          p.length_cm = measure(2);
                          p.width_cm = measure(3);
                          p.height_cm = measure(4);
                          p.max_weight_kg = measure(5);
                          p.carrier = r.opt_text(6);
                          p.service = r.opt_text(7);
                          // Any number other than 0 counts as active.
                          p.active = r.i64(8) != 0;
                          sizes.push_back(std::move(p));
                        });
  if (!read) return fail(read.error());
  return sizes;
}

Result<std::vector<PackageSize>> save_package_size(db::Connection& conn, const PackageSize& p) {
  // The trimmed name is both checked and stored, so a name of blanks alone is refused.
  const std::string name(trim_unicode(p.name));
  if (name.empty()) return fail(AppError::other("Der Karton braucht einen Namen."));
  // Written as !(x > 0) so that NaN is refused too: every comparison with NaN is false, and x <= 0
  // would let it through.
  if (!(p.length_cm > 0) || !(p.width_cm > 0) || !(p.height_cm > 0) || !(p.max_weight_kg > 0))
    return fail(AppError::other("Maße und Maximalgewicht müssen größer als 0 sein."));
  const int64_t active = p.active ? 1 : 0;
  // The id alone chooses between update and insert. Both bind the same values in the same order,
  // with the id last in the update.
  auto written =
      p.id ? db::execute_sql(conn,
                             "UPDATE package_sizes SET name = ?1, length_cm = ?2, width_cm = ?3, height_cm = ?4, "
                             "max_weight_kg = ?5, carrier = ?6, service = ?7, active = ?8 WHERE id = ?9",
                             {name, p.length_cm, p.width_cm, p.height_cm, p.max_weight_kg, db::opt(p.carrier),
                              db::opt(p.service), active, *p.id})
           : db::execute_sql(conn,
                             "INSERT INTO package_sizes (name, length_cm, width_cm, height_cm, max_weight_kg, "
                             "carrier, service, active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                             {name, p.length_cm, p.width_cm, p.height_cm, p.max_weight_kg, db::opt(p.carrier),
                              db::opt(p.service), active});
  if (!written) return fail(written.error());
  return load_package_sizes(conn);
}

Result<std::vector<PackageSize>> delete_package_size(db::Connection& conn, int64_t id) {
  if (auto r = db::execute_sql(conn, "DELETE FROM package_sizes WHERE id = ?1", {id}); !r) return fail(r.error());
  return load_package_sizes(conn);
}

Result<std::vector<PackageSize>> seed_package_sizes(db::Connection& conn) {
  auto count = db::query_optional<int64_t>(conn, "SELECT count(*) FROM package_sizes", {},
                                           [](const db::Statement& st) { return st.get_i64(0); });
  if (!count) return fail(count.error());
  // Inactive cartons count as well, so a seller who has switched all of them off does not get the
  // standard set again.
  if (count->value_or(0) <= 0) {
    // Carrier, service and active are not named in the insert, so these rows take the column
    // defaults.
    for (const Seed& s : kSeedCartons)
      if (auto r = db::execute_sql(conn,
                                   "INSERT INTO package_sizes (name, length_cm, width_cm, height_cm, max_weight_kg) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                                   {std::string(s.name), s.length, s.width, s.height, s.max_weight});
          !r)
        return fail(r.error());
  }
  return load_package_sizes(conn);
}

// Works out the litres needed, then takes the first active carton in order of volume that is large
// and strong enough. With 1.5 litres per item, three items need 4.5 litres: of the standard
// cartons the envelope (1.35) is too small and "Kleinpaket-Box" (7) fits up to 2 kg. At 3 kg the
// choice moves on to "Paket S" (9 litres, 5 kg).
Result<Json> suggest_package(db::Connection& conn, int64_t shipment_id, std::optional<double> weight_kg) {
  struct Row {
    int64_t items;
    std::optional<double> weight;
  };
  // The sum sits in a subquery so that a shipment without items still gives a row with 0, while an
  // unknown shipment gives no row and ends in the error below.
  auto row = db::query_optional<Row>(
      conn,
      "SELECT (SELECT coalesce(sum(quantity), 0) FROM order_items WHERE shipment_id = s.id), s.weight_kg "
      "FROM shipments s WHERE s.id = ?1",
      {shipment_id}, [](const db::Statement& st) {
        return Row{st.get_i64(0), st.get_opt_f64(1)};
      });
  if (!row) return fail(row.error());
  if (!*row) return fail(AppError::db("Query returned no rows"));
  const int64_t items = (*row)->items;
  // The caller's weight goes before the stored one; both may be absent.
  const std::optional<double> weight = weight_kg ? weight_kg : (*row)->weight;
  // Fewer than two items count as one, so an empty shipment still asks for the volume of a single
  // item.
  const double needed = liters_per_item(conn) * double(items < 2 ? 1 : items);

  auto sizes = load_package_sizes(conn);
  if (!sizes) return fail(sizes.error());
  // Points into sizes, which must stay alive and unchanged until the chosen carton has been
  // written to the answer.
  std::vector<const PackageSize*> active;
  for (const auto& s : *sizes)
    if (s.active) active.push_back(&s);
  // Sorted by the same function that the fit test uses, so the first match is the smallest and
  // back() is the largest. Cartons of equal volume keep their loaded order.
  std::stable_sort(active.begin(), active.end(),
                   [](const PackageSize* a, const PackageSize* b) { return volume_litres(*a) < volume_litres(*b); });
  const PackageSize* chosen = nullptr;
  // An unknown weight counts as 0 kg, so volume alone decides.
  for (const PackageSize* s : active)
    if (volume_litres(*s) >= needed && s->max_weight_kg >= weight.value_or(0)) {
      chosen = s;
      break;
    }
  // Nothing fits: the largest carton is still the best guess.
  if (!chosen && !active.empty()) chosen = active.back();

  Json out = Json::object();
  out["package"] = chosen ? package_size_to_json(*chosen) : Json(nullptr);
  // The real sum, which can be 0 although the volume was worked out for one item.
  out["item_count"] = items;
  // The weight used for the choice, or null when neither source had one.
  out["weight_kg"] = json_or_null(weight);
  return out;
}

}  // namespace pw::shipping
