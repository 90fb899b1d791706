#include "app/app.h"

#include "core/app_error.h"
#include "system/http_client.h"
#include "system/memory_return.h"

namespace pw {

App::App(std::filesystem::path data_dir, unsigned worker_threads)
    : data_dir_(std::move(data_dir)),
      commands_(std::make_unique<CommandThread>([this]() -> const Clock& { return clock(); })),
      tasks_(std::make_unique<TaskPool>(worker_threads)),
      outside_(std::make_unique<TaskPool>(worker_threads, kMaxOutsideCalls)) {}

App::~App() {
  ending_.request_stop();
  std::vector<std::jthread> background;
  {
    std::lock_guard lock(background_mutex_);
    background.swap(background_);
  }
  for (auto& t : background) t.request_stop();
  background.clear();  // joins: every background task has ended before Db goes
  commands_.reset();   // before the pools: a call may start a task
  outside_.reset();    // let running tasks finish while Db still exists
  tasks_.reset();
}

namespace {

// The task, with its outside transfers watching the program's end, and
// the memory of a large answer it read given back when it is done.
std::function<void()> watching_end(std::stop_token end, std::function<void()> task) {
  return [end = std::move(end), task = std::move(task)] {
    system::http::StopScope watched(end);
    task();
    system::give_back_memory_after_large_answer();
  };
}

}  // namespace

void App::spawn(std::function<void()> task) { tasks_->post(watching_end(ending(), std::move(task))); }

void App::spawn_outside(std::function<void()> task) { outside_->post(watching_end(ending(), std::move(task))); }

void App::begin_ending() {
  ending_.request_stop();
  std::lock_guard lock(background_mutex_);
  for (auto& t : background_) t.request_stop();
}

void App::start_background(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(background_mutex_);
  ++background_running_;
  auto& task = background_.emplace_back([this, body = std::move(body)](std::stop_token stop) {
    system::http::StopScope watched(stop);  // asked to stop with the program's end, see begin_ending()
    run_guarded("Hintergrundaufgabe", [&] { body(stop); });
    std::lock_guard ended(background_mutex_);
    if (--background_running_ == 0) background_ended_.notify_all();
  });
  // A task started once the end has begun (a push sync asked for by the
  // last event read) missed begin_ending()'s round: it is stopped here, or
  // the end would wait its whole limit for a task nobody asks to stop.
  // Both sides look under background_mutex_, after ending_ was set.
  if (ending_.stop_requested()) task.request_stop();
}

bool App::shutdown(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Outside transfers end at once, so that neither a background task nor
  // a command waits on a server that does not answer; the background tasks
  // end first, then the commands are joined.
  begin_ending();
  std::unique_lock lock(background_mutex_);
  if (!background_ended_.wait_until(lock, deadline, [this] { return background_running_ == 0; })) return false;
  std::vector<std::jthread> ended;
  ended.swap(background_);
  lock.unlock();
  ended.clear();  // each has returned: the joins are immediate
  // The page's calls first: a call may start a task.
  const bool calls_ended = commands_->stop_by(deadline);
  const bool outside_ended = outside_->stop_by(deadline);
  return tasks_->stop_by(deadline) && outside_ended && calls_ended;
}

void App::manage(std::unique_ptr<db::Db> db) { db_ = std::move(db); }

db::Db& App::db() {
  if (!db_) fatal_stop("state not managed for field `db` of type parcelwren_lib::db::Db; call manage() first");
  return *db_;
}

void* App::find_state(std::type_index type, const char* type_name) {
  std::lock_guard lock(state_mutex_);
  auto it = state_.find(type);
  if (it == state_.end()) fatal_stop(std::string("state not managed for type ") + type_name + "; call manage() first");
  return it->second.get();
}

void App::set_loop_stopper(std::function<void(int)> stopper) {
  std::optional<int> pending;
  {
    std::lock_guard lock(stopper_mutex_);
    stopper_ = stopper;
    if (stopper_) pending.swap(pending_exit_);
  }
  if (pending) stopper(*pending);
}

bool App::request_exit(int code) {
  begin_ending();
  std::function<void(int)> stop;
  {
    std::lock_guard lock(stopper_mutex_);
    stop = stopper_;
    if (!stop) pending_exit_ = code;
  }
  if (!stop) return false;
  stop(code);
  return true;
}

bool App::request_restart() {
  restart_ = true;
  return request_exit(kRestartExitCode);
}

}  // namespace pw
