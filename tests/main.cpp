// Test entry: takes the user's locale like the window does, so that a German
// locale (LANG=de_DE.UTF-8) catches number formatting that depends on it.
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // As in the program: a peer that closes early makes a write fail, not the process end.
  std::signal(SIGPIPE, SIG_IGN);
  // No test reaches a server on the internet (the built-in relay that an
  // App's background tasks call, eBay, Sendcloud): every HTTP request that is
  // not for this computer goes to a proxy address where nothing listens and
  // fails at once. The fakes on loopback stay direct, and the programs that
  // tests start inherit the setting.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    setenv(name, "http://127.0.0.1:9", 1);
  for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "localhost,127.0.0.1,::1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
