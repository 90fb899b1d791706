// Every command the page can call, with its arguments as the page sends
// them. A command enters this table when it is built; until then its name is
// unknown to the dispatcher.
#include <set>

#include "commands/diagnostics.h"
#include "commands/settings.h"
#include "lib/dispatcher.h"

namespace pw {
namespace {

using enum ArgType;
constexpr bool kDb = true, kNoDb = false;
constexpr CommandKind kSync = CommandKind::Sync;
[[maybe_unused]] constexpr CommandKind kAsync = CommandKind::Async;

std::vector<Command> build_table() {
  return {
      // Application core
      {"get_setting", {{"key", Text}}, kDb, kSync, commands::get_setting},
      {"log_path", {}, kNoDb, kSync, commands::log_path},
      {"recent_log", {{"lines", OptCount, 80}}, kNoDb, kSync, commands::recent_log},
      {"remove_secret", {{"key", Text}}, kNoDb, kSync, commands::remove_secret},
      {"save_secret", {{"key", Text}, {"value", Text}}, kNoDb, kSync, commands::save_secret},
      {"secret_exists", {{"key", Text}}, kNoDb, kSync, commands::secret_exists},
      {"set_setting", {{"key", Text}, {"value", Text}}, kDb, kSync, commands::set_setting},

      // Sales sessions, orders and packing

      // Printing

      // eBay connection and order sync

      // Shipping

      // Documents

      // Relay and push
  };
}

}  // namespace

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = [] {
    auto t = build_table();
    std::set<std::string_view> seen;
    for (const auto& c : t) {
      if (c.name.size() < 8 || c.name.size() > 24) fatal_stop("Befehlsname mit ungültiger Länge: " + std::string(c.name));
      if (!seen.insert(c.name).second) fatal_stop("Befehl doppelt in der Befehlstabelle: " + std::string(c.name));
    }
    return t;
  }();
  return table;
}

}  // namespace pw
