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
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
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
      waitpid(pid_, nullptr, 0);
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
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int signo) const { kill(pid_, signo); }
  std::string stderr_text() const { return read_file(stderr_path_); }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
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

  std::string first_line_, token_;
  int port_ = 0;

 private:
  inline static int spawned_ = 0;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace pw::test
