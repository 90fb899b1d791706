// The local eBay mock server: the fake eBay alone on 127.0.0.1:8787 (or
// --port N; 0 picks a free port), serving the orders of a live show that
// began 50 minutes ago. The program reaches it with the developer setting for
// the mock server. Each --auth-code C is a sign-in code that the token
// exchange takes once, as if eBay had shown it after the seller's consent.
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
  std::vector<std::string> auth_codes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--auth-code") == 0 && i + 1 < argc) {
      auth_codes.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "Aufruf: %s [--port N] [--auth-code CODE]…\n", argv[0]);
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
    fake.set_orders(pw::test::FakeEbay::live_show_orders(std::chrono::system_clock::now() - std::chrono::minutes(50)));
    for (auto& code : auth_codes) fake.add_auth_code(std::move(code));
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
