#pragma once
// Named events from the backend to the page ("orders-updated",
// "print-status", ...). Each front door registers a sink; the page's
// listeners (event plugin) are kept here so both doors see the same ids.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pw {

struct Listener {
  uint64_t id;
  std::string event;
  int64_t handler;  // the page's callback number
};

class EventHub {
 public:
  // A sink gets the event name, its compact JSON payload and the page
  // listeners registered for that name.
  using Sink = std::function<void(const std::string& event, const std::string& payload_json,
                                  const std::vector<Listener>& listeners)>;

  uint64_t add_sink(Sink sink);
  void remove_sink(uint64_t id);

  // Registers a page listener; returns its event id.
  uint64_t listen(std::string event, int64_t handler);
  void unlisten(uint64_t event_id);

  // Ordered JSON, so that a payload keeps its members in field order.
  void emit(const std::string& event, const nlohmann::ordered_json& payload);

 private:
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Sink> sinks_;
  std::map<uint64_t, Listener> listeners_;
};

}  // namespace pw
