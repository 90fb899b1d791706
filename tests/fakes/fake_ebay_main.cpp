// The local eBay mock server: the fake eBay alone on 127.0.0.1:8787 (or
// --port N; 0 picks a free port), serving the orders of a live show that
// began 50 minutes ago, and playing the relay as well (event stream, phone
// scans, push test, measurements). The program reaches it with the developer
// setting for the mock server and the relay address of the eBay settings.
// With --sale-every S a new sale arrives every S seconds and is announced on
// the event stream, as eBay's notification would be. Each --auth-code C is a
// sign-in code that the token exchange takes once, as if eBay had shown it
// after the seller's consent. With --doubled-line the third order of the show
// names its first line twice, an order the program cannot store; with
// --nameless-order the fifth order comes without its orderId.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fakes/fake_ebay.h"
#include "fakes/fake_server.h"

int main(int argc, char** argv) {
  int port = 8787;
  int sale_every = 0;
  bool doubled_line = false;
  bool nameless_order = false;
  std::vector<std::string> auth_codes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--sale-every") == 0 && i + 1 < argc) {
      sale_every = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--doubled-line") == 0) {
      doubled_line = true;
    } else if (std::strcmp(argv[i], "--nameless-order") == 0) {
      nameless_order = true;
    } else if (std::strcmp(argv[i], "--auth-code") == 0 && i + 1 < argc) {
      auth_codes.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "Aufruf: %s [--port N] [--sale-every SEKUNDEN] [--auth-code CODE]… [--doubled-line] [--nameless-order]\n", argv[0]);
      return 2;
    }
  }
  pw::test::take_over_signals();

  try {
    pw::test::FakeEbay fake(port);
    auto show = pw::test::FakeEbay::live_show_orders(std::chrono::system_clock::now() - std::chrono::minutes(50));
    if (doubled_line) show[2]["lineItems"][1]["lineItemId"] = show[2]["lineItems"][0]["lineItemId"];
    if (nameless_order) show[4].erase("orderId");
    fake.set_orders(std::move(show));
    for (auto& code : auth_codes) fake.add_auth_code(std::move(code));
    fake.set_stream_ping(std::chrono::seconds(15));
    std::printf("eBay-Mock läuft auf %s (Zugang: Client-ID und Zertifikat \"mock\", Refresh-Token \"mock\").\n"
                "Relay: dieselbe Adresse, Relay-Token \"relay-test-token\".\n"
                "Beenden mit Strg+C.\n",
                fake.base_url().c_str());
    std::fflush(stdout);
    if (sale_every <= 0) {
      pw::test::wait_for_stop_signal();
      return 0;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    const timespec every{sale_every, 0};
    for (int n = 1;; ++n) {
      if (sigtimedwait(&stop, nullptr, &every) > 0) break;
      const std::string id = fake.announce_sale("Live-Verkauf Nr. " + std::to_string(n), "9.90");
      std::printf("Neuer Verkauf %s angekündigt.\n", id.c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "eBay-Mock konnte nicht starten: %s\n", e.what());
    return 1;
  }
  return 0;
}
