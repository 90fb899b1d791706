// The local Sendcloud mock: the fake Sendcloud alone on 127.0.0.1:8788 (or
// --port N), for trying the shipping road by hand. The program reaches it
// when started with PARCELWREN_SENDCLOUD_URL pointing at it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fakes/fake_sendcloud.h"

int main(int argc, char** argv) {
  int port = 8788;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "Aufruf: %s [--port N]\n", argv[0]);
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
    pw::test::FakeSendcloud fake(port);
    std::printf(
        "Sendcloud-Mock läuft auf %s\n"
        "Programm starten mit: PARCELWREN_SENDCLOUD_URL=%s\n"
        "Zugang in Einstellungen → Versand: Public Key \"%s\", Secret Key \"%s\".\n"
        "Beenden mit Strg+C.\n",
        fake.base_url().c_str(), fake.base_url().c_str(), std::string(pw::test::FakeSendcloud::kPublicKey).c_str(),
        std::string(pw::test::FakeSendcloud::kSecretKey).c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Sendcloud-Mock konnte nicht starten: %s\n", e.what());
    return 1;
  }
  return 0;
}
