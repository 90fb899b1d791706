#pragma once
// A fake update server on loopback: the signed update manifest under
// /updates/<target>/<arch>/<current version> and the package under
// /packages/<name>. Packages are ZIP archives holding "parcelwren", signed
// with the test key pair (tests/fakes/update_key) by the minisign tool, as
// a release is signed. Switches for what a test needs: no update, an older
// version, a wrong signature, a broken download, a download that stops
// sending in the middle.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pw::test {

class FakeUpdateServer {
 public:
  // Stall: the package's first half (64 KiB at most) under its full
  // length, then nothing until the server ends. SignedForOlderVersion: the
  // package is signed as release 0.1.3 of linux-x86_64 while the manifest
  // offers the newer version.
  enum class Fault { None, WrongSignature, BrokenDownload, NoLength, Stall, SignedForOlderVersion };

  // port 0 picks a free one.
  explicit FakeUpdateServer(int port = 0);
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  std::string base_url() const;

  // Offers `version` whose package holds `program` as "parcelwren"; none
  // offered until called (the server answers 204).
  void offer(std::string version, const std::filesystem::path& program, std::string notes = "Neu:\n- Schneller",
             std::string date = "2026-12-20T10:00:00Z");
  void offer_nothing();
  void set_fault(Fault fault);

  // The paths asked for, in order.
  std::vector<std::string> requests() const;
  // The signed package bytes of the current offer.
  std::string package() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::string version_, notes_, date_, package_, signature_;
  Fault fault_ = Fault::None;
  std::vector<std::string> requests_;
};

// A ZIP archive with one entry "parcelwren" holding the bytes of `program`.
std::string zip_program(const std::filesystem::path& program);
// The trusted comment a release is signed with, as the README's release
// steps write it.
std::string release_comment(std::string_view version, std::string_view platform = "linux-x86_64");
// The minisign signature file of `data`, signed with the test key (or with a
// second, unknown key), in Base64 as a manifest carries it.
std::string sign_for_tests(const std::string& data, bool unknown_key = false,
                           const std::string& trusted_comment = "parcelwren update");

}  // namespace pw::test
