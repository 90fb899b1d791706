#pragma once
// The real program in serve mode on a loopback port, with its home in a
// folder of the test's, driven over HTTP like the page drives it. It inherits
// the test's environment (keyring, proxy, PARCELWREN_SENDCLOUD_URL, ...); its
// standard error goes to a file in that home.
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace pw::test {

class ServedProgram {
 public:
  // `bin`: the program to run (the update tests run the build with the test updater).
  explicit ServedProgram(const std::filesystem::path& home, std::string bin = PARCELWREN_BIN) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    stderr_path_ = home / ("stderr-" + std::to_string(++spawned_) + ".txt");
    posix_spawn_file_actions_addopen(&fa, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view v = *e;
      if (!v.starts_with("HOME=") && !v.starts_with("XDG_DATA_HOME=") && !v.starts_with("DISPLAY="))
        env_text.emplace_back(v);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string serve = "--serve";
    char* argv[] = {bin.data(), serve.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    first_line_ = line;
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ServedProgram(const ServedProgram&) = delete;
  ServedProgram& operator=(const ServedProgram&) = delete;
  ~ServedProgram() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      reap(nullptr);
    }
  }
  // Ends the program at once, as a crash or a power cut would: no clean-up.
  void kill_hard() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
  }
  // The exit code; -1 when the program did not end by itself within the
  // limit (it is then killed) or ended by a signal.
  int wait_exit() {
    int status = 0;
    const bool by_itself = reap(&status);
    return by_itself && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int signo) const { kill(pid_, signo); }
  // A figure of the program's /proc/<pid>/status in KiB (VmRSS, VmHWM) or
  // as a count (Threads); -1 when it cannot be read.
  long status_figure(std::string_view name) const {
    const std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
    const size_t at = status.find("\n" + std::string(name) + ":");
    if (at == std::string::npos) return -1;
    return std::strtol(status.c_str() + at + name.size() + 2, nullptr, 10);
  }
  std::string stderr_text() const { return read_file(stderr_path_); }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(read_timeout_seconds_, 0);
    return c;
  }
  httplib::Result ipc(const std::string& cmd, const nlohmann::json& args, httplib::Headers extra = {}) const {
    extra.emplace("Authorization", "Bearer " + token_);
    std::string path = "/ipc/";
    for (unsigned char c : cmd) {  // percent-encode ':' and '|' of plugin names
      if (std::isalnum(c) || c == '_')
        path.push_back(static_cast<char>(c));
      else
        path += fmt::format("%{:02X}", c);
    }
    return client().Post(path, extra, args.dump(), "application/json");
  }
  // Gives the program a Sendcloud account's keys: the public one as a
  // setting, the secret one in the credential store. False when either is
  // refused.
  bool save_sendcloud_keys(std::string_view public_key, std::string_view secret_key) const {
    auto set = ipc("set_setting", {{"key", "sendcloud_public_key"}, {"value", std::string(public_key)}});
    auto saved = ipc("save_secret", {{"key", "sendcloud_secret_key"}, {"value", std::string(secret_key)}});
    return set && set->status == 200 && saved && saved->status == 200;
  }

  std::string first_line_, token_;
  int port_ = 0;
  // How long client() waits for an answer; a test whose call reads a large
  // answer in a checked build may give it longer.
  int read_timeout_seconds_ = 10;

 private:
  // How long a program that was asked to end may take (a sanitizer build
  // runs several times slower); then it is killed, so no test waits for ever.
  static constexpr auto kExitLimit = std::chrono::seconds(60);

  // Waits for the program's end; false when it had to be killed.
  bool reap(int* status) {
    exited_ = true;
    const auto until = std::chrono::steady_clock::now() + kExitLimit;
    while (std::chrono::steady_clock::now() < until) {
      const pid_t done = waitpid(pid_, status, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) return done == pid_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "served program %d did not end within %lld s: killed\n", static_cast<int>(pid_),
                 static_cast<long long>(kExitLimit.count()));
    kill(pid_, SIGKILL);
    waitpid(pid_, status, 0);
    return false;
  }

  inline static int spawned_ = 0;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace pw::test
