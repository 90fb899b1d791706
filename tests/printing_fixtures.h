#pragma once
// Shared pieces of the print-queue and printing-command tests: sold items in
// the database, a scheduler address that answers nothing, the events an App
// emits, and the jobs that reach the private scheduler's capture folder.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "core/time_text.h"
#include "printing/label.h"
#include "test_support.h"

namespace pw::test {

// One open session with two orders of one buyer: order 1 ('new') holds items
// 11 and 12, order 2 ('packed') item 21.
inline void seed_sold_items(App& app) {
  exec_sql(app, R"SQL(
    INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'ebay');
    INSERT INTO buyers (id, account_id, external_id, full_name) VALUES (1, 1, 'erika_k', 'Erika Käuferin');
    INSERT INTO sessions (id, title, started_at) VALUES (1, 'Sonntagsshow', '2024-05-01 18:00:00');
    INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, raw_json, status)
      VALUES (1, 1, 1, 1, 'o-1', '2024-05-01 19:00:00', 'paid', '{}', 'new'),
             (2, 1, 1, 1, 'o-2', '2024-05-01 19:05:00', 'paid', '{}', 'packed');
    INSERT INTO order_items (id, order_id, sequence_no, external_id, title, quantity, unit_price, sold_format, sold_at)
      VALUES (11, 1, 1, 'l-1', 'Teekanne', 1, '12.50', 'AUCTION', '2024-05-01 19:00:00'),
             (12, 1, 2, 'l-2', 'Vase', 2, '7.00', 'FIXED_PRICE', '2024-05-01 19:01:00'),
             (21, 2, 3, 'l-3', 'Krug', 1, '3.00', 'AUCTION', '2024-05-01 19:05:00');
  )SQL");
}

// The sale-label record the queue reads for seeded item 11 or 12.
inline printing::LabelRecord seeded_label(int64_t item) {
  printing::LabelRecord r;
  r.id = item;
  r.sequence_no = item == 11 ? 1 : 2;
  r.sold_at = parse_timestamp(item == 11 ? "2024-05-01 19:00:00" : "2024-05-01 19:01:00");
  r.buyer_username = "erika_k";
  r.full_name = "Erika Käuferin";
  r.title = item == 11 ? "Teekanne" : "Vase";
  r.quantity = item == 11 ? 1 : 2;
  r.unit_price = item == 11 ? "12.50" : "7.00";
  r.sold_format = item == 11 ? "AUCTION" : "FIXED_PRICE";
  r.session_title = "Sonntagsshow";
  return r;
}

// Points CUPS_SERVER somewhere for the life of the object, and back after.
class CupsServerOverride {
 public:
  explicit CupsServerOverride(const std::string& server) {
    if (const char* old = std::getenv("CUPS_SERVER")) saved_ = old;
    setenv("CUPS_SERVER", server.c_str(), 1);
  }
  ~CupsServerOverride() {
    if (saved_) setenv("CUPS_SERVER", saved_->c_str(), 1);
    else unsetenv("CUPS_SERVER");
  }

 private:
  std::optional<std::string> saved_;
};

// Records every event an App emits. The record outlives the log object, so
// a background task that emits while the log goes away does no harm.
class EventLog {
 public:
  explicit EventLog(App& app) : app_(app), state_(std::make_shared<State>()) {
    sink_ = app.events().add_sink([state = state_](const std::string& event, const std::string& payload, const auto&) {
      std::lock_guard lock(state->mutex);
      state->events.emplace_back(event, payload);
      state->arrived.push_back(std::chrono::steady_clock::now());
      state->changed.notify_all();
    });
  }
  ~EventLog() { app_.events().remove_sink(sink_); }

  std::vector<std::string> payloads(const std::string& event) {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [name, payload] : state_->events)
      if (name == event) out.push_back(payload);
    return out;
  }

  // When the first event of that name at or after `since` arrived; waits for
  // it up to `limit`.
  std::optional<std::chrono::steady_clock::time_point> first_after(const std::string& event,
                                                                   std::chrono::steady_clock::time_point since,
                                                                   std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    std::optional<std::chrono::steady_clock::time_point> found;
    state_->changed.wait_for(lock, limit, [&] {
      for (size_t i = 0; i < state_->events.size() && !found; ++i)
        if (state_->events[i].first == event && state_->arrived[i] >= since) found = state_->arrived[i];
      return found.has_value();
    });
    return found;
  }

  // Waits until `count` events of that name have arrived.
  bool wait_for(const std::string& event, size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] {
      return static_cast<size_t>(std::ranges::count_if(state_->events, [&](const auto& e) {
               return e.first == event;
             })) >= count;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::chrono::steady_clock::time_point> arrived;  // one per event
  };
  App& app_;
  std::shared_ptr<State> state_;
  uint64_t sink_ = 0;
};

// Polls until the condition holds or the time is up; the condition's last answer.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// ---- the private scheduler of tests/cups/with-private-cups.sh ----

inline bool private_cups_running() {
  return std::getenv("PRIVATE_CUPS_OUT") && std::getenv("PRIVATE_CUPS_ROOT") && std::getenv("CUPS_SERVER");
}

// Runs a CUPS admin tool (lpadmin, cupsdisable, …) against the private
// scheduler; its chatter goes to /dev/null. The tool's exit code, -1 when it
// could not be started.
inline int run_cups_tool(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CapturedJob {
  int id = 0;
  std::string title, options, content_type, bytes;

  bool has_option(const std::string& option) const {
    std::istringstream words(options);
    for (std::string w; words >> w;)
      if (w == option) return true;
    return false;
  }
};

// The capture folder, watched from the moment the object is made: jobs that
// arrived before are not counted.
class CaptureFolder {
 public:
  CaptureFolder() : dir_(std::getenv("PRIVATE_CUPS_OUT")), seen_(finished_ids()) {}

  // Waits until at least `count` new jobs have been written completely, then
  // answers every new job in job-id order.
  std::vector<CapturedJob> wait_for(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<int> fresh;
    while (true) {
      fresh.clear();
      for (int id : finished_ids())
        if (!std::ranges::binary_search(seen_, id)) fresh.push_back(id);
      if (fresh.size() >= count || std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<CapturedJob> jobs;
    for (int id : fresh) jobs.push_back(read(id));
    return jobs;
  }

 private:
  // Ids of the jobs whose meta file is in place (it is renamed in last).
  std::vector<int> finished_ids() const {
    std::vector<int> ids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("job-") && name.ends_with(".meta")) ids.push_back(std::stoi(name.substr(4)));
    }
    std::ranges::sort(ids);
    return ids;
  }

  CapturedJob read(int id) const {
    CapturedJob job;
    job.id = id;
    std::istringstream lines(read_file(dir_ / fmt::format("job-{}.meta", id)));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("title=")) job.title = line.substr(6);
      if (line.starts_with("options=")) job.options = line.substr(8);
      if (line.starts_with("content_type=")) job.content_type = line.substr(13);
    }
    job.bytes = read_file(dir_ / fmt::format("job-{}.bin", id));
    return job;
  }

  std::filesystem::path dir_;
  std::vector<int> seen_;
};

}  // namespace pw::test
