// The local Sendcloud mock: the fake Sendcloud alone on 127.0.0.1:8788 (or
// --port N), for trying the shipping road by hand. The program reaches it
// when started with PARCELWREN_SENDCLOUD_URL pointing at it.
#include <cstdio>
#include <string>

#include "fakes/fake_sendcloud.h"
#include "fakes/fake_server.h"

int main(int argc, char** argv) {
  const int port = pw::test::fake_port_argument(argc, argv, 8788);
  if (port < 0) return 2;
  pw::test::take_over_signals();

  try {
    pw::test::FakeSendcloud fake(port);
    std::printf(
        "Sendcloud-Mock läuft auf %s\n"
        "Programm starten mit: PARCELWREN_SENDCLOUD_URL=%s\n"
        "Zugang in Einstellungen → Versand: Public Key \"%s\", Secret Key \"%s\".\n"
        "Beenden mit Strg+C.\n",
        fake.base_url().c_str(), fake.base_url().c_str(), std::string(pw::test::FakeSendcloud::kPublicKey).c_str(),
        std::string(pw::test::FakeSendcloud::kSecretKey).c_str());
    std::fflush(stdout);
    pw::test::wait_for_stop_signal();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Sendcloud-Mock konnte nicht starten: %s\n", e.what());
    return 1;
  }
  return 0;
}
