#pragma once
// The application handle: what commands and background tasks reach the rest
// of the program through (data directory, Db, TokenCache, events, the run
// time of asynchronous work, and the request to end the event loop).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "db/db.h"
#include "lib/events.h"
#include "lib/task_pool.h"
#include "sync/relay_binding_queue.h"
#include "sync/sign_in_links.h"
#include "sync/token_cache.h"

namespace pw {

// Exit code that the front doors treat as "start the program again".
inline constexpr int kRestartExitCode = 2147483647;

class App {
 public:
  explicit App(std::filesystem::path data_dir, unsigned worker_threads = 4);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Managed state, registered once by the setup step.
  void manage(std::unique_ptr<db::Db> db);
  void manage(std::unique_ptr<sync::TokenCache> cache);
  db::Db* find_db() { return db_.get(); }
  // Stops the process when Db was never registered.
  db::Db& db();
  sync::TokenCache& token_cache();
  // Sign-in links for another device handed out by this process.
  sync::SignInLinks& sign_in_links() { return sign_in_links_; }
  // Relay bindings asked for after an eBay connect.
  sync::RelayBindingQueue& relay_bindings() { return relay_bindings_; }

  EventHub& events() { return events_; }
  void emit(const std::string& event, const nlohmann::ordered_json& payload = nullptr) {
    events_.emit(event, payload);
  }

  // The run time of asynchronous commands.
  void spawn(std::function<void()> task) { tasks_->post(std::move(task)); }

  // A background task (sync worker, print queue, …) on a thread of its own.
  // It runs until the App ends: the destructor asks it to stop through the
  // token and waits for it, before the run time and Db go away.
  void start_background(std::function<void(std::stop_token)> body);

  // Ending the event loop: the front door installs how; exit(code) and
  // restart() of the process plugin ask for it.
  void set_loop_stopper(std::function<void(int)> stopper);
  bool request_exit(int code);
  bool request_restart();
  bool restart_requested() const { return restart_.load(); }

 private:
  std::filesystem::path data_dir_;
  std::unique_ptr<db::Db> db_;
  std::unique_ptr<sync::TokenCache> token_cache_;
  sync::SignInLinks sign_in_links_;
  sync::RelayBindingQueue relay_bindings_;
  EventHub events_;
  std::unique_ptr<TaskPool> tasks_;
  std::mutex background_mutex_;
  std::vector<std::jthread> background_;
  std::mutex stopper_mutex_;
  std::function<void(int)> stopper_;
  std::atomic<bool> restart_{false};
};

}  // namespace pw
