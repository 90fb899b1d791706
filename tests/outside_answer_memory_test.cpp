// What one answer from outside may cost the program's memory: 60 MB of
// empty objects from eBay or Sendcloud (under the 64 MiB cap of an answer)
// is refused after a bounded count of JSON values, so it peaks at a small
// part of what building it whole would take, and the memory it took goes
// back to the system afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "fakes/fake_ebay.h"
#include "fakes/fake_sendcloud.h"
#include "served_program.h"
#include "system/credential_store.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A JSON answer of `bytes` made of empty objects in the list `member`.
std::string empty_objects(const std::string& member, size_t bytes) {
  std::string body = "{\"" + member + "\":[{}";
  body.reserve(bytes + 16);
  while (body.size() < bytes) body += ",{}";
  return body + "]}";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A checked build reads several times slower, and its figures are not
// compared: an answer of 1.2 million values is refused on the same path
// within the client's time limit.
constexpr size_t kAnswerBytes = 3'600'000;
#else
constexpr size_t kAnswerBytes = 60'000'000;
#endif

// The answer itself is held once while it is read; the values built from
// it are bounded. What stays afterwards is what any call of the kind keeps.
constexpr double kPeakMb = 300;
constexpr double kKeptMb = 16;

// Resident memory of the program in MB ("VmRSS", "VmHWM").
double mb(const test::ServedProgram& program, const char* figure) { return program.status_figure(figure) / 1024.0; }

// Calls `command` twice: the first call gets a normal answer (so that what
// any such call sets up once is in place), the second the large answer,
// which is refused with `refusal`. Checks the peak growth while the program
// reads it and what stays resident afterwards.
void expect_in_proportion(test::ServedProgram& program, const std::string& command, const std::string& refusal) {
  ASSERT_EQ(program.ipc(command, json::object())->status, 200) << command;
  const double rss_before = mb(program, "VmRSS");
  const double peak_before = mb(program, "VmHWM");
  const auto start = std::chrono::steady_clock::now();
  program.read_timeout_seconds_ = 60;  // a checked build beside other test processes reads slowly
  auto answer = program.ipc(command, json::object());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(answer) << command;
  EXPECT_NE(answer->body.find(refusal), std::string::npos) << answer->body.substr(0, 300);
  // The call has answered; what it freed may take a moment to go back.
  double kept = mb(program, "VmRSS") - rss_before;
  for (int i = 0; i < 40 && kept > kKeptMb; ++i) {
    std::this_thread::sleep_for(50ms);
    kept = mb(program, "VmRSS") - rss_before;
  }
  const double peak = mb(program, "VmHWM") - peak_before;
  std::printf("[ measured ] %s with an answer of %.0f MB: peak %+.0f MB, kept %+.0f MB, answered in %.1f s\n",
              command.c_str(), kAnswerBytes / 1e6, peak, kept, seconds);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory and quarantine make the figures meaningless.
  EXPECT_LT(peak, kPeakMb) << command;
  EXPECT_LT(kept, kKeptMb) << command;
#endif
}

TEST(OutsideAnswerMemory, SixtyMegabytesOfEmptyObjectsFromEbay) {
  test::FakeEbay ebay;
  test::TempDir home;
  test::ServedProgram program{home.path()};
  ASSERT_NE(program.port_, 0) << program.first_line_;
  ASSERT_EQ(program.ipc("ebay_set_mock", {{"enabled", true}, {"base", ebay.base_url()}})->status, 200);
  ebay.set_fault(test::FakeEbay::Endpoint::Orders,
                 {.status = 200, .body = empty_objects("orders", kAnswerBytes), .after = 1});
  expect_in_proportion(program, "sync_now", "Unerwartete Antwort von eBay (mehr als 1000000 Werte)");
}

TEST(OutsideAnswerMemory, SixtyMegabytesOfEmptyObjectsFromSendcloud) {
  test::FakeSendcloud sendcloud;
  test::ScopedEnv base{"PARCELWREN_SENDCLOUD_URL", sendcloud.base_url()};
  test::TempDir home;
  test::ServedProgram program{home.path()};
  ASSERT_NE(program.port_, 0) << program.first_line_;
  ASSERT_TRUE(program.save_sendcloud_keys(test::FakeSendcloud::kPublicKey, test::FakeSendcloud::kSecretKey));
  sendcloud.set_fault(test::FakeSendcloud::Endpoint::ShippingOptions,
                      {.status = 200, .body = empty_objects("data", kAnswerBytes), .after = 1});
  expect_in_proportion(program, "sendcloud_validate", "Unerwartete Antwort von Sendcloud (mehr als 1000000 Werte)");
  (void)system::secret_delete("sendcloud_secret_key");
}

}  // namespace
}  // namespace pw
