/*
 * Hands each event, serialized once, to all registered sinks together with the listeners for its
 * name. The mutex guards the two maps, and emit works on copies taken under it, so a sink may call
 * back into the hub.
 */
#include "app/events.h"

namespace pw {

uint64_t EventHub::add_sink(Sink sink) {
  std::lock_guard lock(mutex_);
  // Sinks and listeners draw from the same counter, so no id is used twice.
  const uint64_t id = next_id_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void EventHub::remove_sink(uint64_t id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
}

uint64_t EventHub::listen(std::string event, int64_t handler) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{id, std::move(event), handler});
  return id;
}

void EventHub::unlisten(uint64_t event_id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(event_id);
}

void EventHub::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  // Invalid UTF-8 is replaced; the default handler would throw.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::vector<Sink> sinks;
  std::vector<Listener> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, s] : sinks_) sinks.push_back(s);
    for (const auto& [id, l] : listeners_)
      if (l.event == event) matching.push_back(l);
  }
  // Sinks run outside the lock: a sink may block on its own queue.
  for (const auto& s : sinks) s(event, text, matching);
}

}  // namespace pw
