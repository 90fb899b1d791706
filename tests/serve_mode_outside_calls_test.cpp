// Serve mode end to end with outside servers that hang: a command never
// waits behind calls held by a server, a stop signal ends the program within
// its shutdown limit while a call hangs, and a download that stops sending
// fails the installation.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "fakes/fake_ebay.h"
#include "fakes/fake_sendcloud.h"
#include "fakes/fake_update_server.h"
#include "served_program.h"
#include "system/credential_store.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A command call that may wait long (the program's own client gives up
// after 10 s): answered in the background, status and body.
std::future<std::pair<int, std::string>> call_in_background(const test::ServedProgram& p, std::string cmd,
                                                             json args) {
  return std::async(std::launch::async, [&p, cmd = std::move(cmd), args = std::move(args)] {
    httplib::Client c("127.0.0.1", p.port_);
    c.set_read_timeout(180, 0);
    auto r = c.Post("/ipc/" + cmd, {{"Authorization", "Bearer " + p.token_}}, args.dump(), "application/json");
    return r ? std::pair{r->status, r->body} : std::pair{0, std::string()};
  });
}

template <class Done>
bool wait_until(Done done, std::chrono::seconds limit = 30s) {
  for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (done()) return true;
  return done();
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The program ends on SIGTERM in order: the log says so, the database was
// closed (its write-ahead log merged) and the time is within the limit.
void expect_orderly_stop(test::ServedProgram& p, const std::filesystem::path& home, const char* what) {
  const auto start = Clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << what;
  const double took = seconds_since(start);
  // Figure for the record (the limit of the program's end is 15 s).
  std::printf("[ measured ] stop during %s: %.2f s\n", what, took);
  EXPECT_LT(took, 10.0) << what << ": the stop waited for the hanging call";
  const auto data = home / "data" / "de.parcelwren.app";
  const std::string log = test::read_file(data / "logs" / "app.log");
  EXPECT_NE(log.find("SIGTERM empfangen: Programm wird beendet"), std::string::npos) << log;
  EXPECT_NE(log.find("Programm beendet"), std::string::npos) << log;
  EXPECT_EQ(log.find("nicht fertig"), std::string::npos) << log;
  const auto wal = data / "parcelwren.db-wal";
  EXPECT_FALSE(std::filesystem::exists(wal) && std::filesystem::file_size(wal) > 0) << what;
}

TEST(ServeModeOutsideCalls, ACheckSendcloudAnswersAtOnceDoesNotWaitForFourHeldCalls) {
  test::FakeSendcloud sendcloud;
  test::ScopedEnv base{"PARCELWREN_SENDCLOUD_URL", sendcloud.base_url()};
  test::TempDir home;
  test::ServedProgram p{home.path()};
  ASSERT_NE(p.port_, 0) << p.first_line_;
  ASSERT_TRUE(p.save_sendcloud_keys(test::FakeSendcloud::kPublicKey, test::FakeSendcloud::kSecretKey));
  // The next four calls are held for a minute, then the fake answers at once again.
  sendcloud.set_fault(test::FakeSendcloud::Endpoint::ShippingOptions, {.delay = 60s, .times = 4});
  std::vector<std::future<std::pair<int, std::string>>> held;
  for (int i = 0; i < 4; ++i) held.push_back(call_in_background(p, "sendcloud_validate", json::object()));
  ASSERT_TRUE(wait_until([&] { return sendcloud.calls_to("/shipping-options").size() == 4; }))
      << "the four calls reach Sendcloud at once";

  const auto start = Clock::now();
  auto fifth = p.ipc("sendcloud_validate", json::object());
  const double took = seconds_since(start);
  std::printf("[ measured ] connection check beside four held calls: %.3f s\n", took);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->status, 200) << fifth->body;
  EXPECT_LT(took, 5.0) << "it waited for a held call";
  for (auto& h : held) EXPECT_EQ(h.wait_for(0s), std::future_status::timeout) << "the held ones still wait";

  expect_orderly_stop(p, home.path(), "four held Sendcloud calls");
  for (auto& h : held) h.wait();  // answered or cut off with the program's end
  (void)system::secret_delete("sendcloud_secret_key");
}

TEST(ServeModeOutsideCalls, SigtermEndsTheProgramWhileAnEbayFetchHangs) {
  test::FakeEbay ebay;
  ebay.set_fault(test::FakeEbay::Endpoint::Orders, {.delay = 60s});
  test::TempDir home;
  test::ServedProgram p{home.path()};
  ASSERT_NE(p.port_, 0) << p.first_line_;
  ASSERT_EQ(p.ipc("ebay_set_mock", {{"enabled", true}, {"base", ebay.base_url()}})->status, 200);
  auto sync = call_in_background(p, "sync_now", json::object());
  ASSERT_TRUE(wait_until([&] { return !ebay.calls_to("/sell/fulfillment/v1/order").empty(); }))
      << "the fetch reached eBay";
  std::this_thread::sleep_for(200ms);
  expect_orderly_stop(p, home.path(), "a hanging eBay fetch");
  sync.wait();
}

class ServeModeUpdates : public ::testing::Test {
 protected:
  void SetUp() override { server_.offer("0.1.23", "/bin/true"); }
  // The build with the test updater, pointed at the fake server.
  std::unique_ptr<test::ServedProgram> start(const std::filesystem::path& home) {
    test::ScopedEnv url{"PARCELWREN_TEST_UPDATE_URL", server_.base_url()};
    return std::make_unique<test::ServedProgram>(home, PARCELWREN_UPDATE_TEST_BIN);
  }
  int64_t check(const test::ServedProgram& p) {
    auto offer = p.ipc("plugin:updater|check", {{"timeout", 15000}});
    EXPECT_TRUE(offer && offer->status == 200) << (offer ? offer->body : "no answer");
    return offer ? json::parse(offer->body, nullptr, false).value("rid", int64_t{-1}) : -1;
  }
  bool download_started() {
    for (const auto& r : server_.requests())
      if (r.starts_with("/packages/")) return true;
    return false;
  }
  test::FakeUpdateServer server_;
};

TEST_F(ServeModeUpdates, ADownloadThatStopsSendingFailsTheInstallation) {
  server_.set_fault(test::FakeUpdateServer::Fault::Stall);
  test::TempDir home;
  test::ScopedEnv stall{"PARCELWREN_TEST_UPDATE_STALL_MS", "2000"};  // the shipped limit is 30 s
  auto p = start(home.path());
  ASSERT_NE(p->port_, 0) << p->first_line_;
  const int64_t rid = check(*p);
  const auto start_time = Clock::now();
  auto install = call_in_background(*p, "plugin:updater|download_and_install", {{"onEvent", 7}, {"rid", rid}});
  ASSERT_EQ(install.wait_for(60s), std::future_status::ready);
  const double took = seconds_since(start_time);
  const auto [status, body] = install.get();
  EXPECT_NE(status, 200);
  EXPECT_EQ(json::parse(body, nullptr, false), "Download des Updates fehlgeschlagen (keine Daten seit 2 s).") << body;
  EXPECT_GE(took, 2.0);
  EXPECT_LT(took, 30.0);
  EXPECT_TRUE(download_started());
  EXPECT_EQ(p->ipc("get_setting", {{"key", "a"}})->status, 200) << "the program goes on";
}

TEST_F(ServeModeUpdates, SigtermEndsTheProgramWhileADownloadStalls) {
  server_.set_fault(test::FakeUpdateServer::Fault::Stall);
  test::TempDir home;
  auto p = start(home.path());
  ASSERT_NE(p->port_, 0) << p->first_line_;
  const int64_t rid = check(*p);
  auto install = call_in_background(*p, "plugin:updater|download_and_install", {{"onEvent", 7}, {"rid", rid}});
  ASSERT_TRUE(wait_until([&] { return download_started(); }));
  std::this_thread::sleep_for(300ms);
  expect_orderly_stop(*p, home.path(), "a stalled update download");
  install.wait();
}

}  // namespace
}  // namespace pw
