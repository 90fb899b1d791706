#pragma once
// The documents commands: the document settings, issuing invoices and
// delivery notes, the document list and credit notes. All run synchronously
// and hold Db's lock around their database work; issuing holds it through
// the PDF as well, so numbers can never be taken twice.
#include "app/command.h"

namespace pw::commands {

CommandResult get_document_settings(App& app, const Args& args);
CommandResult save_document_settings(App& app, const Args& args);
CommandResult create_document(App& app, const Args& args);
CommandResult list_documents(App& app, const Args& args);
// One window of the documents that match the session, kind and search, with
// the count and figures over all that match.
CommandResult find_documents(App& app, const Args& args);
// Draws the missing PDF of a recorded document again under its number, from
// what the document was issued with; a document whose file is there is
// answered as it is.
CommandResult restore_document(App& app, const Args& args);
CommandResult create_credit_note(App& app, const Args& args);

}  // namespace pw::commands
