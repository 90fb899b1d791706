// Serve mode: one command call after another on a reused connection (what a
// browser does), against the real program, beside a bare cpp-httplib server
// in this process that answers a fixed body (the loopback round trip alone).
// Medians of 300 calls each. Then a 1 MB call body of empty objects (the
// shape that once took the JSON reader quadratic time), 20 calls each.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono;
constexpr int kCalls = 300;

// Takes its own copy, so sorting leaves the caller's samples in call order. With an even count it
// picks the upper of the two middle values: 300 samples give index 150, the 151st smallest. At
// least one sample is required.
double median_ms(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// Runs the calls strictly one after another and times each by itself. The first failed call ends
// the process with code 2, so no median ever contains a failed call.
template <class Call>
double time_calls(Call call, int calls = kCalls) {
  std::vector<double> ms;
  for (int i = 0; i < calls; ++i) {
    const auto t0 = steady_clock::now();
    if (!call()) {
      std::fprintf(stderr, "call failed\n");
      std::exit(2);
    }
    ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  return median_ms(ms);
}

}  // namespace

int main() {
  // A write to a connection the peer has closed then fails with an error instead of killing the
  // benchmark.
  signal(SIGPIPE, SIG_IGN);
  const auto home = std::filesystem::temp_directory_path() / ("parcelwren-bench-serve-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                  "TZ=Europe/Berlin", "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
                                  "no_proxy=127.0.0.1,localhost"};
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must stay unchanged until the spawn. The
  // null pointer added after them marks the end of the list.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string bin = PARCELWREN_BIN, serve = "--serve";
  char* argv[] = {bin.data(), serve.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) return 1;
  // With the write end still open here, the read loop below would never see end of file if the
  // program exited without printing a line.
  close(out[1]);
  std::string line;
  for (char c; read(out[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
  std::smatch m;
  // The whole line must match. An early end of file leaves it short or empty, and the benchmark
  // stops here with code 1.
  if (!std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))"))) return 1;
  const int port = std::stoi(m[1]);
  const std::string token = m[2];

  httplib::Client program("127.0.0.1", port);
  program.set_keep_alive(true);
  program.set_tcp_nodelay(true);  // as browsers do
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const double ours = time_calls([&] {
    auto r = program.Post("/ipc/get_setting", auth, R"({"key":"sender_city"})", "application/json");
    return r && r->status == 200;
  });

  // The prefix is 33 bytes and each round adds 3, so the loop stops at 1048578 bytes. The closing
  // brackets make 1048580 bytes of valid JSON holding 349516 empty objects.
  std::string big = R"({"key":"sender_city","filler":[{})";
  while (big.size() < (1u << 20)) big += ",{}";
  big += "]}";
  constexpr int kBigCalls = 20;
  const double ours_big = time_calls(
      [&] {
        auto r = program.Post("/ipc/get_setting", auth, big, "application/json");
        return r && r->status == 200;
      },
      kBigCalls);

  httplib::Server bare;
  bare.set_tcp_nodelay(true);
  bare.Post("/ipc/get_setting", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("null", "application/json; charset=utf-8");
  });
  // Binding before the thread starts makes the port known here; listening blocks, hence the
  // thread.
  const int bare_port = bare.bind_to_any_port("127.0.0.1");
  std::thread bare_thread([&] { bare.listen_after_bind(); });
  while (!bare.is_running()) std::this_thread::sleep_for(milliseconds(1));
  httplib::Client baseline("127.0.0.1", bare_port);
  baseline.set_keep_alive(true);
  baseline.set_tcp_nodelay(true);
  const double base = time_calls([&] {
    auto r = baseline.Post("/ipc/get_setting", auth, R"({"key":"sender_city"})", "application/json");
    return r && r->status == 200;
  });
  const double base_big = time_calls(
      [&] {
        auto r = baseline.Post("/ipc/get_setting", auth, big, "application/json");
        return r && r->status == 200;
      },
      kBigCalls);
  // Stopping comes before the join, which would otherwise wait forever on the listening thread.
  bare.stop();
  bare_thread.join();

  // The program is ended and waited for first, so it can no longer write into the folder being
  // removed.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(home);
  std::printf("serve mode, get_setting on a reused connection: median %.3f ms (%d calls)\n", ours, kCalls);
  std::printf("bare cpp-httplib server, fixed answer:            median %.3f ms (%d calls)\n", base, kCalls);
  std::printf("serve mode, 1 MB body of empty objects:           median %.3f ms (%d calls)\n", ours_big, kBigCalls);
  std::printf("bare cpp-httplib server, same body unread:        median %.3f ms (%d calls)\n", base_big, kBigCalls);
  return 0;
}
