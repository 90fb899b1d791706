/*
 * Turns the contents and sender of an issued document into JSON text and reads them back from the
 * document's row. Writers and readers meet only in the member names, so renaming one means
 * changing both sides, and rows already stored would lose that part. Reading is lenient: a part
 * that is absent or has the wrong shape becomes an unset optional, while a database error fails
 * the load. lines_from_inputs then makes document lines from the stored inputs.
 */
#include "documents/document_snapshot.h"

#include "core/json.h"
#include "db/access.h"
#include "db/columns.h"
#include "documents/document_contents.h"

namespace pw::documents {
namespace {

using nlohmann::json;

std::optional<std::string> text_member(const json& object, const char* name) {
  const auto it = object.find(name);
  // A missing member, a JSON null and a value of another type all read as none, so the null
  // written by or_null comes back as an unset optional.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::vector<std::string>> text_list(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *it) {
    // One entry that is no text voids the list, because a shortened list could not be told from a
    // complete one.
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::optional<json> read_object(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = read_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<DocumentSender> sender_from(const json& o) {
  auto heading = text_member(o, "heading");
  auto lines = text_list(o, "lines");
  // Without heading or lines there is no sender at all; the four members read below may each be
  // unset.
  if (!heading || !lines) return std::nullopt;
  DocumentSender s;
  s.heading = std::move(*heading);
  s.lines = std::move(*lines);
  s.email = text_member(o, "email");
  s.phone = text_member(o, "phone");
  s.tax_number = text_member(o, "tax_number");
  s.vat_id = text_member(o, "vat_id");
  return s;
}

std::optional<std::vector<LineInput>> lines_from(const json& o) {
  const auto it = o.find("lines");
  if (it == o.end() || !it->is_array()) return std::nullopt;
  std::vector<LineInput> out;
  for (const auto& l : *it) {
    if (!l.is_object()) return std::nullopt;
    auto title = text_member(l, "title");
    const auto quantity = l.find("quantity");
    // A line without a title or a whole-number quantity voids the entire list, as the remaining
    // lines would no longer add up to the document. A quantity of 2.0 or "2" is no integer here
    // and has the same effect.
    if (!title || quantity == l.end() || !quantity->is_number_integer()) return std::nullopt;
    LineInput line;
    line.title = std::move(*title);
    line.quantity = quantity->get<int64_t>();
    // Unlike title and quantity, a sequence number that is missing or mistyped only stays unset
    // and keeps the line.
    if (const auto seq = l.find("sequence_no"); seq != l.end() && seq->is_number_integer())
      line.sequence_no = seq->get<int64_t>();
    line.unit_price = text_member(l, "unit_price");
    out.push_back(std::move(line));
  }
  return out;
}

std::optional<DocumentRecipient> recipient_from(const json& o) {
  const auto it = o.find("recipient");
  if (it == o.end() || !it->is_object()) return std::nullopt;
  auto number = text_member(*it, "customer_number");
  // These lines are the recipient's own list of texts, nested in its object and separate from the
  // item lines at the top level.
  auto lines = text_list(*it, "lines");
  if (!number || !lines) return std::nullopt;
  return DocumentRecipient{std::move(*number), std::move(*lines)};
}

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string sender_to_text(const DocumentSender& s) {
  return to_compact(Json{{"heading", s.heading},       {"lines", s.lines},
                         {"email", or_null(s.email)},   {"phone", or_null(s.phone)},
                         {"tax_number", or_null(s.tax_number)}, {"vat_id", or_null(s.vat_id)}});
}

std::string contents_to_text(const DocumentSnapshot& snapshot) {
  Json out = Json::object();
  // An unset part is left out, but an empty one is written: an empty line list becomes [] and
  // reads back as an empty list, not as none. With none of the four parts set the text is {}. Tax
  // mode, rate and sender have columns of their own and are not included.
  if (snapshot.lines) {
    Json lines = Json::array();
    for (const auto& l : *snapshot.lines)
      lines.push_back(Json{{"sequence_no", or_null(l.sequence_no)},
                           {"title", l.title},
                           {"quantity", l.quantity},
                           {"unit_price", or_null(l.unit_price)}});
    out["lines"] = std::move(lines);
  }
  if (snapshot.recipient)
    out["recipient"] = Json{{"customer_number", snapshot.recipient->customer_number},
                            {"lines", snapshot.recipient->lines}};
  if (snapshot.footer) out["footer"] = *snapshot.footer;
  if (snapshot.service_date) out["service_date"] = *snapshot.service_date;
  return to_compact(out);
}

Result<DocumentSnapshot> load_document_snapshot(db::Connection& conn, int64_t document_id) {
  // For an unknown id the callback does not run, and the caller gets this default snapshot instead
  // of an error.
  DocumentSnapshot snapshot;
  auto read = db::for_each_read(
      conn, "SELECT tax_mode, tax_rate_percent, sender, contents FROM documents WHERE id = ?1", {document_id},
      [&](db::RowReader& r) {
        if (auto mode = r.opt_text(0)) snapshot.tax_mode = parse_tax_mode(*mode);
        snapshot.tax_rate_percent = r.opt_f64(1);
        if (auto sender = read_object(r.opt_text(2))) snapshot.sender = sender_from(*sender);
        // Each part is read on its own, so contents with a damaged line list still give the
        // recipient, footer and service date.
        if (auto contents = read_object(r.opt_text(3))) {
          snapshot.lines = lines_from(*contents);
          snapshot.recipient = recipient_from(*contents);
          snapshot.footer = text_member(*contents, "footer");
          snapshot.service_date = text_member(*contents, "service_date");
        }
      });
  if (!read) return fail(read.error());
  return snapshot;
}

std::vector<DocumentLine> lines_from_inputs(const std::vector<LineInput>& inputs) {
  std::vector<DocumentLine> lines;
  lines.reserve(inputs.size());
  // Each input gives one line in the same order, with the price still passed as the optional text
  // that was stored.
  for (const auto& in : inputs) lines.push_back(make_document_line(in.sequence_no, in.title, in.quantity, in.unit_price));
  return lines;
}

}  // namespace pw::documents
