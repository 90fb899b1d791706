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
CommandResult create_credit_note(App& app, const Args& args);

}  // namespace pw::commands
