/*
 * Bridges the command interface to the documents library: arguments are read and checked first,
 * then Db's lock is taken for the library call, and a failed step ends the command with its error.
 * The two list commands let go of the lock before they build their JSON, while the commands that
 * write keep it until they return. Restoring looks the record up and redraws its file under one
 * lock, so both steps work on the same record.
 */
#include "commands/document_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "documents/credit_notes.h"
#include "documents/document_records.h"
#include "documents/document_search.h"
#include "documents/document_store.h"
#include "documents/document_settings.h"
#include "documents/issuing.h"
#include "app/app.h"

namespace pw::commands {

using namespace documents;

CommandResult get_document_settings(App& app, const Args&) {
  auto conn = app.db().lock();
  auto settings = load_document_settings(*conn, app.clock().now());
  if (!settings) return fail(settings.error());
  return document_settings_to_json(*settings);
}

CommandResult save_document_settings(App& app, const Args& args) {
  auto given = document_settings_from_json(args.record("settings"));
  // The parser's error is wrapped in a message naming the argument and the command; the later
  // steps pass their own errors on.
  if (!given)
    return fail(AppError::other(
        fmt::format("Ungültiges Argument „settings“ für den Befehl „save_document_settings“: {}", given.error())));
  // Checked before the lock is taken, so refused settings never reach the database. From here on
  // only *checked counts, since *given has been moved from.
  auto checked = check_document_settings(std::move(*given));
  if (!checked) return fail(checked.error());
  auto conn = app.db().lock();
  auto saved = documents::save_document_settings(*conn, *checked, app.clock().now());
  if (!saved) return fail(saved.error());
  return document_settings_to_json(*saved);
}

CommandResult create_document(App& app, const Args& args) {
  const auto kind = parse_document_kind(args.text("kind"));
  if (!kind) return fail(AppError::other("Unbekannte Belegart."));
  auto conn = app.db().lock();
  // Whether the ids suit the kind is not checked here; they are handed on as they came, absent
  // ones included.
  auto record = issue_document(app.data_dir(), *conn, app.clock(), *kind, args.opt_i64("shipmentId"),
                               args.opt_i64("buyerId"), args.opt_i64("sessionId"));
  if (!record) return fail(record.error());
  return document_record_to_json(*record);
}

CommandResult list_documents(App& app, const Args& args) {
  const DocumentFilter filter{args.opt_i64("shipmentId"), args.opt_i64("buyerId"), args.opt_i64("sessionId"),
                              args.opt_i64("limit")};
  // The lambda bounds the lock: conn is released when it returns.
  Result<std::vector<DocumentRecord>> records = [&] {
    auto conn = app.db().lock();
    return documents::list_documents(*conn, filter);
  }();
  if (!records) return fail(records.error());
  Json out = Json::array();
  for (const auto& r : *records) out.push_back(document_record_to_json(r));
  return out;
}

CommandResult find_documents(App& app, const Args& args) {
  DocumentQuery query;
  query.session_id = args.opt_i64("sessionId");
  if (auto kind = args.opt_text("kind")) {
    // Parsing serves only as a check, since the query keeps the text. Without a kind the filter
    // stays unset.
    if (!parse_document_kind(*kind)) return fail(AppError::other("Unbekannte Belegart."));
    query.kind = std::move(kind);
  }
  query.search = args.opt_text("search").value_or("");
  // A count above INT64_MAX would turn negative in the signed field, so it is capped:
  // 9223372036854775808 becomes 9223372036854775807.
  query.offset = int64_t(std::min<uint64_t>(args.count("offset"), INT64_MAX));
  query.limit = int64_t(std::min<uint64_t>(args.count("limit"), INT64_MAX));
  auto page = [&] {
    auto conn = app.db().lock();
    return documents::find_documents(*conn, query);
  }();
  if (!page) return fail(page.error());
  return document_page_to_json(*page);
}

CommandResult restore_document(App& app, const Args& args) {
  const int64_t id = args.i64("documentId");
  auto conn = app.db().lock();
  auto found = query_document_record(*conn, id);
  if (!found) return fail(found.error());
  // The result wraps an optional record: a failed read was handled above, an empty optional means
  // no such document.
  if (!*found) return fail(AppError::other("Beleg existiert nicht (mehr)."));
  if ((*found)->file_exists) return document_record_to_json(**found);
  auto record = restore_document_file(app.data_dir(), *conn, app.clock(), **found);
  if (!record) return fail(record.error());
  return document_record_to_json(*record);
}

CommandResult create_credit_note(App& app, const Args& args) {
  const int64_t invoice_id = args.i64("invoiceId");
  const auto note = args.opt_text("note");
  auto conn = app.db().lock();
  // Ordinary lookup of the bare name would stop at this handler, hence the documents:: prefix.
  auto record = documents::create_credit_note(app.data_dir(), *conn, app.clock(), invoice_id, note);
  if (!record) return fail(record.error());
  return document_record_to_json(*record);
}

}  // namespace pw::commands
