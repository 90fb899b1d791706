// The fake update server alone, for the browser tests and for trying the
// update road by hand: offers `--version V` of `--program FILE` (packaged
// and signed with the test key), or nothing without --version; --fault
// wrong-signature | broken-download | no-length | stall. Prints its base address.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "fakes/fake_update_server.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int port = 0;
  std::string version, program, fault;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port") port = std::atoi(argv[i + 1]);
    else if (flag == "--version") version = argv[i + 1];
    else if (flag == "--program") program = argv[i + 1];
    else if (flag == "--fault") fault = argv[i + 1];
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    pw::test::FakeUpdateServer server(port);
    if (!version.empty()) server.offer(version, program);
    using Fault = pw::test::FakeUpdateServer::Fault;
    if (fault == "wrong-signature") server.set_fault(Fault::WrongSignature);
    if (fault == "broken-download") server.set_fault(Fault::BrokenDownload);
    if (fault == "no-length") server.set_fault(Fault::NoLength);
    if (fault == "stall") server.set_fault(Fault::Stall);
    std::printf("%s\n", server.base_url().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Update-Server konnte nicht starten: %s\n", e.what());
    return 1;
  }
  return 0;
}
