#pragma once
// The sales sessions as the live view lists them, with their figures, and
// their renaming.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "core/json.h"

namespace pw::commands {

struct SessionRow {
  int64_t id = 0;
  std::string title;
  std::string started_at;
  std::optional<std::string> ended_at;
  int64_t order_count = 0;
  int64_t item_count = 0;  // item rows, not quantities
  int64_t buyer_count = 0;
  std::string revenue;  // money text; cancelled orders left out
  std::string currency = "EUR";
  int64_t cancelled_orders = 0;  // of order_count; the figures that leave them out subtract these
};

Json to_json(const SessionRow& s);

// The texts of the session queries, for checks of their query plans.
struct SessionQueries {
  std::string_view sessions, revenue;
};
SessionQueries session_queries();

CommandResult list_sessions(App& app, const Args& args);
CommandResult rename_session(App& app, const Args& args);

}  // namespace pw::commands
