#pragma once
// A callback channel: how a command that takes long tells the page how it
// goes (the update download). The page names the channel with a number of
// its own choosing; every message carries a running index, and an end
// marker with the last index closes it. They travel as the event "channel",
// so both front doors deliver them like any other event.
#include <cstdint>

#include "app/app.h"
#include "core/json.h"

namespace pw {

class Channel {
 public:
  Channel(App& app, int64_t id) : app_(app), id_(id) {}

  void send(Json message) {
    app_.emit("channel", Json{{"id", id_}, {"index", index_++}, {"message", std::move(message)}});
  }
  void end() { app_.emit("channel", Json{{"id", id_}, {"index", index_}, {"end", true}}); }

 private:
  App& app_;
  int64_t id_;
  int64_t index_ = 0;
};

}  // namespace pw
