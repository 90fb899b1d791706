/*
 * Maps a page call to one packing-list PDF: two optional ids narrow the selection, and the answer
 * carries the path, page count and customer count.
 */
#include "commands/packing_lists.h"

#include "documents/packing_list.h"
#include "app/app.h"

namespace pw::commands {

CommandResult create_packing_list(App& app, const Args& args) {
  auto list = documents::create_packing_list(app.db(), app.data_dir(), app.clock(), args.opt_i64("sessionId"),
                                             args.opt_i64("buyerId"));
  if (!list) return fail(list.error());
  return Json{{"path", list->path}, {"pages", list->pages}, {"customers", list->customers}};
}

}  // namespace pw::commands
