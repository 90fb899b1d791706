#pragma once
// The application handle: what commands and background tasks reach the rest
// of the program through (data directory, Db, the features' shared state,
// events, the run time of asynchronous work, and the request to end the
// event loop).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "app/command_thread.h"
#include "app/endpoints.h"
#include "app/events.h"
#include "app/task_pool.h"
#include "core/clock.h"
#include "db/db.h"

namespace pw {

// Exit code that the front doors treat as "start the program again".
inline constexpr int kRestartExitCode = 2147483647;

class App {
 public:
  explicit App(std::filesystem::path data_dir, unsigned worker_threads = 4);
  // The most threads that wait on outside servers at once; calls beyond
  // these queue until one ends.
  static constexpr unsigned kMaxOutsideCalls = 64;
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Managed state, registered once by the setup step.
  void manage(std::unique_ptr<db::Db> db);
  db::Db* find_db() { return db_.get(); }
  // Stops the process when Db was never registered.
  db::Db& db();

  // A feature's shared state, kept by its type (the eBay token cache, the
  // sign-in links, ...). The app layer knows none of these types: the setup
  // step registers each, and whoever needs one finds it by its type. A type
  // that was never registered stops the process, as Db does.
  template <typename T>
  void manage(std::unique_ptr<T> state) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(state));
  }
  template <typename T>
  T& state() {
    return *static_cast<T*>(find_state(std::type_index(typeid(T)), typeid(T).name()));
  }

  // The clock every feature reads the time from: the system clock until a
  // test puts its own in place (before it starts work that reads it; the
  // clock must outlive the App's use of it).
  Clock& clock() const { return *clock_.load(); }
  void use_clock(Clock& clock) { clock_.store(&clock); }

  // The outside services' addresses: the real ones, the start-up's stand-ins
  // or a test's fakes. Set before work that reads them starts.
  Endpoints& endpoints() { return endpoints_; }

  EventHub& events() { return events_; }
  void emit(const std::string& event, const nlohmann::ordered_json& payload = nullptr) {
    events_.emit(event, payload);
  }

  // Where the page's calls run one at a time (see command_thread.h).
  CommandThread& command_thread() { return *commands_; }

  // Short work off the calling thread (a fixed few threads).
  void spawn(std::function<void()> task);
  // Work that waits on outside servers (eBay, Sendcloud, the relay, the
  // update server): a pool of its own that grows with the calls waiting, so
  // that a server that hangs holds only its own calls, never the next
  // command nor the short work.
  void spawn_outside(std::function<void()> task);

  // Set once the program is asked to end (exit, restart, a stop signal):
  // every outside transfer of the App's threads watches it and ends at once.
  std::stop_token ending() const { return ending_.get_token(); }

  // A background task (sync worker, print queue, …) on a thread of its own.
  // It runs until the App ends: shutdown() or the destructor asks it to stop
  // through the token and waits for it, before the run time and Db go away.
  void start_background(std::function<void(std::stop_token)> body);

  // The orderly end: ends every outside transfer, asks every background
  // task to stop, drops the page's calls and asynchronous
  // commands not yet started, and waits for what is running (a print that
  // CUPS is receiving, a database write) to finish, at most `limit`. True
  // when everything ended; false when something still runs, and then the
  // App must not be destroyed (that would wait for it without limit).
  bool shutdown(std::chrono::milliseconds limit);

  // Ending the event loop: the front door installs how; exit(code) and
  // restart() of the process plugin ask for it. A request made while no
  // loop runs yet returns false and is kept: the loop that installs its
  // stopper next ends at once. Either way the program ends from here: the
  // outside transfers end and the background tasks are asked to stop at
  // once, so that neither holds the loop's end nor starts anything new.
  void set_loop_stopper(std::function<void(int)> stopper);
  bool request_exit(int code);
  bool request_restart();
  bool restart_requested() const { return restart_.load(); }

 private:
  std::filesystem::path data_dir_;
  void* find_state(std::type_index type, const char* type_name);
  // Ends outside transfers and asks the background tasks to stop.
  void begin_ending();

  std::unique_ptr<db::Db> db_;
  std::atomic<Clock*> clock_{&Clock::system()};
  Endpoints endpoints_;
  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  EventHub events_;
  std::stop_source ending_;
  std::unique_ptr<CommandThread> commands_;
  std::unique_ptr<TaskPool> tasks_;
  std::unique_ptr<TaskPool> outside_;
  std::mutex background_mutex_;
  std::condition_variable background_ended_;
  int background_running_ = 0;
  std::vector<std::jthread> background_;
  std::mutex stopper_mutex_;
  std::function<void(int)> stopper_;
  std::optional<int> pending_exit_;
  std::atomic<bool> restart_{false};
};

}  // namespace pw
