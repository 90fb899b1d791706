#pragma once
// What a command is and how a call is answered: the types shared by the
// command handlers (below the dispatcher), the front doors (window and serve
// mode) and the dispatcher that joins them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "core/app_error.h"
#include "core/json.h"

namespace pw {
class App;

inline constexpr size_t kMaxErrorChars = 1000;

using CommandResult = Result<Json>;
using Handler = CommandResult (*)(App& app, const Args& args);

// Sync: runs on the command thread, one call after the other. Async: waits
// on a server, so runs as a task of its own. Instant: answered at once on
// the front door's thread, never behind the command thread (the heartbeat);
// such a command touches nothing a running command may hold.
enum class CommandKind { Sync, Async, Instant };

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  CommandKind kind;
  Handler handler;
};

// One answer: the compact JSON result, or a JSON string holding the error text
// (cut to kMaxErrorChars characters: an error that quotes a huge input must
// not become a huge answer).
struct Answer {
  enum class Status { Ok, Failed, NotFound };
  Status status;
  std::string json;
  static Answer ok(std::string json) { return {Status::Ok, std::move(json)}; }
  static Answer failed(const std::string& text);
  static Answer not_found(std::string_view name);
};
using Responder = std::function<void(Answer)>;

// How a front door hands one call of the page on: the command's or plugin
// call's name, its JSON payload, and where the answer goes (exactly once).
// The router returns at once; the answer may come later, from another thread.
using CallRouter = std::function<void(std::string_view name, nlohmann::json payload, Responder respond)>;

}  // namespace pw
