// The local eBay mock server: the fake eBay alone on 127.0.0.1:8787 (or
// --port N; 0 picks a free port), serving the orders of a live show that
// began 50 minutes ago. The program reaches it with the developer setting for
// the mock server. Each --auth-code C is a sign-in code that the token
// exchange takes once, as if eBay had shown it after the seller's consent.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_ebay.h"
#include "fakes/fake_server.h"

int main(int argc, char** argv) {
  // The sign-in codes are this fake's own; the port goes the common way.
  std::vector<std::string> auth_codes;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--auth-code") == 0 && i + 1 < argc) auth_codes.emplace_back(argv[++i]);
    else rest.push_back(argv[i]);
  }
  const int port = pw::test::fake_port_argument(int(rest.size()), rest.data(), 8787);
  if (port < 0) return 2;
  pw::test::take_over_signals();

  try {
    pw::test::FakeEbay fake(port);
    fake.set_orders(pw::test::FakeEbay::live_show_orders(std::chrono::system_clock::now() - std::chrono::minutes(50)));
    for (auto& code : auth_codes) fake.add_auth_code(std::move(code));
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
