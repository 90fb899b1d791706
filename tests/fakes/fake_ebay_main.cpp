// The local eBay mock server: the fake eBay alone on 127.0.0.1:8787 (or
// --port N), serving the orders of a live show that began 50 minutes ago.
// The program reaches it with the developer setting for the mock server.
#include <cstdio>
#include <string>

#include "fakes/fake_ebay.h"
#include "fakes/fake_server.h"

int main(int argc, char** argv) {
  const int port = pw::test::fake_port_argument(argc, argv, 8787);
  if (port < 0) return 2;
  pw::test::take_over_signals();

  try {
    pw::test::FakeEbay fake(port);
    fake.set_orders(pw::test::FakeEbay::live_show_orders(std::chrono::system_clock::now() - std::chrono::minutes(50)));
    std::printf(
        "eBay-Mock läuft auf %s (Zugang: Client-ID und Zertifikat \"mock\", Refresh-Token \"mock\").\n"
        "Beenden mit Strg+C.\n",
        fake.base_url().c_str());
    std::fflush(stdout);
    pw::test::wait_for_stop_signal();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "eBay-Mock konnte nicht starten: %s\n", e.what());
    return 1;
  }
  return 0;
}
