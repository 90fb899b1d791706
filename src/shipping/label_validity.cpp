/*
 * Reads the two columns that decide whether a label still counts and turns them into a refusal
 * text or none. The decision itself touches no database, so it can be made on values the caller
 * already has.
 */
#include "shipping/label_validity.h"

#include <fmt/format.h>

#include "db/access.h"

namespace pw::shipping {

Result<std::optional<LabelState>> load_label_state(db::Connection& conn, int64_t id) {
  return db::query_optional<LabelState>(conn, "SELECT status, cancel_requested FROM shipments WHERE id = ?1", {id},
                                        [](const db::Statement& st) {
                                          // A NULL status becomes "", which is not "cancelled", so
                                          // the mark alone decides then.
                                          return LabelState{st.get_text(0).value_or(""), st.get_i64(1)};
                                        });
}

std::optional<AppError> void_label_refusal(std::string_view status, int64_t cancel_mark, LabelUse use) {
  const bool print = use == LabelUse::Print;
  // Tested before the mark: a finished cancellation gets the final wording even if a mark is still
  // set.
  if (status == "cancelled")
    return AppError::other(fmt::format(
        "Das Label dieser Sendung ist storniert und gilt nicht mehr — {}. Für den Versand ein neues Label kaufen.",
        print ? "es wird weder geladen noch gedruckt" : "seine Trackingnummer geht nicht an eBay"));
  if (cancel_mark != 0)
    return AppError::other(fmt::format(
        "Für das Label dieser Sendung läuft ein Storno — {}, wenn „Storno-Stand prüfen“ meldet, dass es gültig bleibt.",
        print ? "gedruckt wird es erst wieder" : "seine Trackingnummer geht erst an eBay"));
  return std::nullopt;
}

}  // namespace pw::shipping
