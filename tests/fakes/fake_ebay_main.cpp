// The local eBay mock server: the fake eBay alone on 127.0.0.1:8787 (or
// --port N, 0 for a free one), serving the orders of a live show that began
// 50 minutes ago. The program reaches it with the developer setting for the
// mock server. --code C (repeatable) adds a sign-in code that the token
// exchange accepts once, for browser tests of the sign-in.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_ebay.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that leaves early must not end the server
  int port = 8787;
  std::vector<std::string> codes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--code") == 0 && i + 1 < argc) {
      codes.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "Aufruf: %s [--port N] [--code C]…\n", argv[0]);
      return 2;
    }
  }
  // Wait for Ctrl+C or a stop signal without a handler running inside the server.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    pw::test::FakeEbay fake(port);
    for (auto& code : codes) fake.add_auth_code(std::move(code));
    fake.set_orders(pw::test::FakeEbay::live_show_orders(std::chrono::system_clock::now() - std::chrono::minutes(50)));
    std::printf("eBay-Mock läuft auf %s (Zugang: Client-ID und Zertifikat \"mock\", Refresh-Token \"mock\").\n"
                "Beenden mit Strg+C.\n",
                fake.base_url().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "eBay-Mock konnte nicht starten: %s\n", e.what());
    return 1;
  }
  return 0;
}
