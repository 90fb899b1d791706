// Updates: versions, the signature check against packages signed by the
// minisign tool, the check and download against a fake update server, and
// the installation into a copy of a program in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "config/update_config.h"
#include "fakes/fake_update_server.h"
#include "system/minisign.h"
#include "system/updater.h"
#include "test_support.h"

namespace pw::system {
namespace {

namespace fs = std::filesystem;
using test::FakeUpdateServer;

std::string file_text(const fs::path& p) { return test::read_file(p); }

// Copies the shared config, since updater_config() returns a const reference to one static object.
// The key, loopback_http and stall_limit stay those of the test build. Only the endpoint changes,
// to the port this test's own server listens on.
config::UpdaterConfig config_for(const FakeUpdateServer& server) {
  config::UpdaterConfig c = config::updater_config();
  c.endpoint = server.base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}";
  return c;
}

TEST(UpdateVersions, ComparedPartByPart) {
  const struct {
    const char *a, *b;
    // Order of a relative to b, or nullopt where one of them is no version. Parts compare as
    // numbers, so 0.1.9 is below 0.1.10. A missing part counts as 0 (1.0 equals 1.0.0), a leading
    // v is dropped and a suffix such as -beta does not count.
    std::optional<int> order;
  } cases[] = {
      {"0.1.23", "0.1.22", 1}, {"0.1.22", "0.1.22", 0},  {"0.1.9", "0.1.10", -1}, {"1.0", "1.0.0", 0},
      {"v0.2.0", "0.1.99", 1}, {"0.2.0-beta", "0.2.0", 0}, {"1.x", "1.0", std::nullopt}, {"", "1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateAddress, PlaceholdersFilledForThisPlatform) {
  const config::UpdaterConfig c{.endpoint = "https://u.example/updates/{{target}}/{{arch}}/{{current_version}}"};
  EXPECT_EQ(update_address(c, "0.1.22"), "https://u.example/updates/linux/x86_64/0.1.22");
  // The shipped program asks its own server over https only.
  const auto& shipped = config::updater_config();
  EXPECT_TRUE(shipped.endpoint.find("{{current_version}}") != std::string::npos);
}

// Signatures made by the minisign tool itself in its current, prehashed form
// verify and give their trusted comment; a changed package, comment or key
// does not, nor the legacy plain form.
TEST(Minisign, VerifiesWhatTheToolSignedAndNothingElse) {
  auto key = read_minisign_key(config::updater_config().pubkey);
  ASSERT_TRUE(key) << key.error().text();
  const std::string pub = file_text(fs::path(PW_UPDATE_KEY_DIR) / "test.pub");
  // Cuts off the comment line up to and including the first newline, so only the key line is
  // parsed.
  EXPECT_TRUE(read_minisign_key(pub.substr(pub.find('\n') + 1))) << "the key line alone reads too";
  const std::string data = "das neue Programm";
  const std::string signature = test::sign_for_tests(data);
  EXPECT_TRUE(verify_minisign(*key, data, signature));

  // ASSERT_FALSE returns from this lambda only, so the remaining cases still run after a failure.
  // It also keeps error() from being read on a result that succeeded.
  const auto refused = [&](std::string_view what, std::string_view d, std::string_view sig) {
    auto r = verify_minisign(*key, d, sig);
    ASSERT_FALSE(r) << what;
    EXPECT_TRUE(r.error().text().starts_with("Die Signatur des Updates ist ungültig (")) << r.error().text();
  };
  refused("changed package", "das neue Programm!", signature);
  // The package is unchanged here; the second argument makes the helper sign with a key other than
  // the configured one.
  refused("another key", data, test::sign_for_tests(data, true));
  refused("no signature", data, "");
  refused("garbage", data, "bm9jaA==");
  // The trusted comment is covered by the global signature.
  std::string decoded;
  {
    // Base64 → text through the tool's own file: sign again into a file we can edit.
    const auto dir = fs::temp_directory_path() / ("pw-minisign-" + std::to_string(getpid()));
    // The process id in the name keeps test programs running at the same time out of each other's
    // files.
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the data is on disk before
    // minisign reads the file.
    std::ofstream(dir / "f") << data;
    // The tool writes its signature to f.minisig beside the file; -t sets the trusted comment that
    // the next check expects back.
    ASSERT_EQ(std::system(("minisign -S -s " + std::string(PW_UPDATE_KEY_DIR) + "/test.key -m " +
                           (dir / "f").string() + " -t original >/dev/null")
                              .c_str()),
              0);
    decoded = file_text(dir / "f.minisig");
    EXPECT_EQ(verify_minisign(*key, data, decoded).value_or("?"), "original") << "a signature file as text verifies too";
    const auto at = decoded.find("original");
    ASSERT_NE(at, std::string::npos);
    // Replaces the 8 bytes of "original"; the new word is one byte longer in UTF-8, which replace
    // allows. The rest of the signature file stays as signed, so a refusal can only come from the
    // comment.
    decoded.replace(at, 8, "geändert");
    refused("changed trusted comment", data, decoded);
    // Signs the same file again with -l, the legacy form. This overwrites f.minisig, so the file
    // has to be read afresh below, while decoded still holds the earlier text.
    ASSERT_EQ(std::system(("minisign -S -l -s " + std::string(PW_UPDATE_KEY_DIR) + "/test.key -m " +
                           (dir / "f").string() + " >/dev/null")
                              .c_str()),
              0);
    auto legacy = verify_minisign(*key, data, file_text(dir / "f.minisig"));
    ASSERT_FALSE(legacy) << "the legacy plain form";
    EXPECT_EQ(legacy.error().text(),
              "Die Signatur des Updates ist ungültig (veraltetes Verfahren „Ed“, nur vorab gehashte Signaturen „ED“ "
              "werden angenommen). Das Update wird nicht installiert.");
    fs::remove_all(dir);
  }
}

// A small program stands in for ours (a package of the real one takes
// seconds to pack and sign; the browser test does that once).
constexpr const char* kSmallProgram = "/bin/true";

// Gives each test its own folder with an installed program in bin, and its own server, so offers,
// faults and recorded requests do not carry over between tests.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() / "bin" / "parcelwren";
    fs::create_directories(program_.parent_path());
    // Installing replaces this copy, never the system's own /bin/true.
    fs::copy_file(kSmallProgram, program_);
  }
  // Declared first and so destroyed last, after the server.
  test::TempDir dir_;
  fs::path program_;
  FakeUpdateServer server_;
};

TEST_F(Updates, NothingOfferedOrNotNewerIsNoUpdate) {
  // The result has two layers: an error if the check failed, otherwise an optional offer that is
  // empty when the server has nothing.
  auto none = check_for_update(config_for(server_), "0.1.22", std::chrono::seconds(5));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(*none);
  // Comparing the whole list shows that the check made exactly one request, with all three
  // placeholders filled.
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/updates/linux/x86_64/0.1.22"});
  // One equal and one older version. As text 0.1.3 would sort after 0.1.22, so this also catches a
  // comparison by characters. Such an offer is an error, unlike the empty result above.
  for (const char* version : {"0.1.22", "0.1.3"}) {
    server_.offer(version, program_);
    auto older = check_for_update(config_for(server_), "0.1.22", std::chrono::seconds(5));
    ASSERT_FALSE(older) << version;
    EXPECT_EQ(older.error().text(), std::string("Das angebotene Update ") + version +
                                        " ist nicht neuer als die installierte Version 0.1.22 und wird nicht "
                                        "installiert.");
  }
}

TEST_F(Updates, ANewerVersionIsDownloadedVerifiedAndInstalledInOneStep) {
  const fs::path new_program = dir_.path() / "neu";
  // The bytes appended next make the file differ from the installed one, so the comparison after
  // installing can tell them apart. The ELF header at the front is untouched and still passes the
  // program check.
  fs::copy_file(kSmallProgram, new_program);
  { std::ofstream(new_program, std::ios::app | std::ios::binary) << "-0.1.23"; }  // a different file
  server_.offer("0.1.23", new_program);
  auto offer = check_for_update(config_for(server_), "0.1.22", std::chrono::seconds(5));
  // Tests both layers: no error, and an offer present. The message reads error() only where there
  // is one.
  ASSERT_TRUE(offer && *offer) << (offer ? "" : offer.error().text());
  EXPECT_EQ((*offer)->version, "0.1.23");
  EXPECT_EQ((*offer)->date, "2026-12-20T10:00:00Z");
  EXPECT_EQ((*offer)->notes, "Neu:\n- Schneller");

  std::optional<uint64_t> announced;
  // The received callback gets the size of each piece, so the sizes have to be added up to reach
  // the package length.
  uint64_t received = 0;
  auto package = download_update(config_for(server_), **offer,
                                 {.started = [&](auto length) { announced = length; },
                                  .received = [&](size_t n) { received += n; }});
  ASSERT_TRUE(package) << package.error().text();
  // An empty optional equals no number, so this also fails if started was never called.
  EXPECT_EQ(announced, server_.package().size());
  EXPECT_EQ(received, server_.package().size());

  ASSERT_TRUE(install_update(*package, program_));
  EXPECT_EQ(file_text(program_), file_text(new_program));
  struct stat st {};
  ASSERT_EQ(stat(program_.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the program stays executable";
  // Counts the entries of bin; the 1 is the program itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left beside it";
}

TEST_F(Updates, AWrongSignatureOrABrokenDownloadInstallsNothing) {
  server_.offer("0.1.23", program_);
  const std::string before = file_text(program_);
  // Neither fault touches the manifest, so the check still finds the offer and the failure comes
  // from download_update. A damaged download is reported as an invalid signature too, and no
  // package is returned that could be installed.
  for (auto fault : {FakeUpdateServer::Fault::WrongSignature, FakeUpdateServer::Fault::BrokenDownload}) {
    server_.set_fault(fault);
    auto offer = check_for_update(config_for(server_), "0.1.22", std::chrono::seconds(5));
    ASSERT_TRUE(offer && *offer);
    auto package = download_update(config_for(server_), **offer, {});
    ASSERT_FALSE(package);
    EXPECT_TRUE(package.error().text().starts_with("Die Signatur des Updates ist ungültig")) << package.error().text();
  }
  EXPECT_EQ(file_text(program_), before);
}

// The manifest is not signed: the version it offers counts only where the
// signature's trusted comment names it, with this platform.
TEST(UpdateSignedRelease, TheTrustedCommentMustNameTheOfferedVersionAndPlatform) {
  const struct {
    const char* comment;
    // Otherwise a text the message must contain, whole or in part. The accepted cases show that
    // the order of fields, extra fields and double spaces do not matter; 0.1.230 shows that the
    // version must match in full, not just by its beginning.
    const char* error;  // empty: accepted
  } cases[] = {
      {"version:0.1.23 platform:linux-x86_64", ""},
      {"timestamp:1766000000 file:p.zip version:0.1.23 platform:linux-x86_64", ""},
      {"platform:linux-x86_64  version:0.1.23", ""},
      {"version:0.1.3 platform:linux-x86_64",
       "Das Update-Paket ist für Version 0.1.3 signiert, angeboten wird aber 0.1.23. Das Update wird nicht installiert."},
      {"version:0.1.230 platform:linux-x86_64", "für Version 0.1.230 signiert"},
      {"parcelwren 0.1.23 linux-x86_64", "Die Signatur des Updates nennt keine Version. Das Update wird nicht installiert."},
      {"", "nennt keine Version"},
      {"version:0.1.23 platform:linux-aarch64",
       "Das Update-Paket ist nicht für linux-x86_64 signiert. Das Update wird nicht installiert."},
      {"version:0.1.23", "nicht für linux-x86_64 signiert"},
  };
  for (const auto& c : cases) {
    auto r = check_signed_release(c.comment, "0.1.23");
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(r) << c.comment << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r) << c.comment;
    EXPECT_TRUE(r.error().text().contains(c.error)) << c.comment << ": " << r.error().text();
  }
}

TEST_F(Updates, AnOlderPackageOfferedAsNewerIsRefused) {
  server_.offer("0.1.23", program_);
  // The manifest still offers 0.1.23, so the check against 0.1.22 passes. The signature names
  // 0.1.3, and download_update refuses the package before install_update could see it.
  server_.set_fault(FakeUpdateServer::Fault::SignedForOlderVersion);
  auto offer = check_for_update(config_for(server_), "0.1.22", std::chrono::seconds(5));
  ASSERT_TRUE(offer && *offer);
  auto package = download_update(config_for(server_), **offer, {});
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().text(),
            "Das Update-Paket ist für Version 0.1.3 signiert, angeboten wird aber 0.1.23. Das Update wird nicht "
            "installiert.");
}

TEST_F(Updates, ADownloadWithoutLengthStillReportsItsStart) {
  server_.offer("0.1.23", program_);
  server_.set_fault(FakeUpdateServer::Fault::NoLength);
  auto offer = check_for_update(config_for(server_), "0.1.22", std::chrono::seconds(5));
  ASSERT_TRUE(offer && *offer);
  bool started = false;
  // Starts with a value, so that being empty at the end proves the callback set it to "length
  // unknown".
  std::optional<uint64_t> announced = 1;
  auto package = download_update(config_for(server_), **offer, {.started = [&](auto length) {
                                                                   started = true;
                                                                   announced = length;
                                                                 }});
  ASSERT_TRUE(package) << package.error().text();
  EXPECT_TRUE(started);
  EXPECT_FALSE(announced);
}

// A server that stops sending in the middle fails the download after the
// stall limit, not after the whole-request limit of many minutes.
TEST_F(Updates, ADownloadThatStopsSendingFailsAfterTheStallLimit) {
  server_.offer("0.1.23", program_);
  server_.set_fault(FakeUpdateServer::Fault::Stall);
  auto config = config_for(server_);
  // Holds only while PARCELWREN_TEST_UPDATE_STALL_MS is unset or empty, or gives 30000.
  EXPECT_EQ(config::updater_config().stall_limit, std::chrono::seconds(30)) << "the limit a seller's program has";
  config.stall_limit = std::chrono::seconds(1);
  auto offer = check_for_update(config, "0.1.22", std::chrono::seconds(5));
  ASSERT_TRUE(offer && *offer);
  uint64_t received = 0;
  const auto start = std::chrono::steady_clock::now();
  auto package = download_update(config, **offer, {.received = [&](size_t n) { received += n; }});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().text(), "Download des Updates fehlgeschlagen (keine Daten seit 1 s).");
  // Some bytes but not all of them: the transfer had begun and then stopped, rather than failing
  // to connect.
  EXPECT_GT(received, 0u) << "the first part arrived";
  EXPECT_LT(received, server_.package().size());
  EXPECT_GE(took, std::chrono::seconds(1));
  // Well below the default of 30 s, so a pass shows that the 1 s set above was the limit applied.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(Updates, OnlyHttpsUnlessTheTestBuildAllowsLoopback) {
  server_.offer("0.1.23", program_);
  auto shipped_like = config_for(server_);
  // The server's address is plain http on loopback, which is accepted only with this flag. A valid
  // offer is waiting, so the error can only come from the address.
  shipped_like.loopback_http = false;
  auto r = check_for_update(shipped_like, "0.1.22", std::chrono::seconds(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Die Adresse des Update-Servers ist nicht sicher (nur https).");
  EXPECT_TRUE(server_.requests().empty()) << "nothing was asked";
}

TEST_F(Updates, AFolderTheUserMayNotWriteSaysHowToUpdate) {
  // Permission bits do not stop root, so the install would succeed and the test would prove
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
  server_.offer("0.1.23", program_);
  auto offer = check_for_update(config_for(server_), "0.1.22", std::chrono::seconds(5));
  auto package = download_update(config_for(server_), **offer, {});
  ASSERT_TRUE(package);
  // Replacing a file needs write permission on its folder, not on the file, so the folder is what
  // gets locked.
  fs::permissions(program_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto r = install_update(*package, program_);
  // Restored before the assertions, because a failing ASSERT returns at once and the files in a
  // locked folder could not be deleted.
  fs::permissions(program_.parent_path(), fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().contains("nicht beschreibbar")) << r.error().text();
}

TEST(UpdatePackage, WithoutTheProgramOrNotAProgramItIsRefused) {
  test::TempDir dir;
  const fs::path target = dir.path() / "parcelwren";
  std::ofstream(target) << "alt";
  const fs::path text_file = dir.path() / "text";
  std::ofstream(text_file) << "kein Programm";
  // A valid zip whose program entry is plain text; the next case is not a zip at all.
  auto not_elf = install_update(test::zip_program(text_file), target);
  ASSERT_FALSE(not_elf);
  EXPECT_EQ(not_elf.error().text(), "Das Update-Paket ist beschädigt (die Programmdatei ist kein Linux-Programm).");
  auto no_zip = install_update("kein zip", target);
  ASSERT_FALSE(no_zip);
  EXPECT_TRUE(no_zip.error().text().starts_with("Das Update-Paket ist beschädigt")) << no_zip.error().text();
  // Both refusals must leave the old content in place.
  EXPECT_EQ(test::read_file(target), "alt");
}

// Only a program this computer can start replaces the running one.
TEST(UpdatePackage, OnlyAnX86_64ExecutableIsInstalled) {
  test::TempDir dir;
  const fs::path target = dir.path() / "parcelwren";
  std::ofstream(target) << "alt";
  // The cases below are made from this file, so the test needs /bin/true to be an x86-64 ELF
  // program itself.
  const std::string program = file_text(kSmallProgram);
  // Overwrites header bytes at an offset in a copy, leaving the length unchanged. Two-byte fields
  // are little-endian: b7 00 at offset 18 reads as 183.
  const auto patched = [&](size_t at, std::string_view bytes) {
    std::string p = program;
    p.replace(at, bytes.size(), bytes);
    return p;
  };
  const struct {
    const char* what;
    // A std::string with an explicit length, because the values contain zero bytes that would end
    // a C string. The library case keeps just the 64-byte ELF header, so nothing after it can name
    // an interpreter; 40 bytes do not even hold the header.
    std::string bytes;
    bool runs;
  } cases[] = {
      {"this computer's program", program, true},
      {"an aarch64 program", patched(18, std::string("\xb7\x00", 2)), false},  // e_machine EM_AARCH64
      {"a 32-bit program", patched(4, "\x01"), false},                         // ELFCLASS32
      {"a big-endian program", patched(5, "\x02"), false},
      {"an object file", patched(16, std::string("\x01\x00", 2)), false},  // e_type ET_REL
      {"a library (no interpreter)", patched(16, std::string("\x03\x00", 2)).substr(0, 64), false},
      {"a header cut short", program.substr(0, 40), false},
  };
  // The good program comes first, so the target already holds it when the others are tried. Any of
  // them installed by mistake would change the target and show in the last check.
  for (const auto& c : cases) {
    EXPECT_EQ(is_x86_64_executable(c.bytes), c.runs) << c.what;
    const fs::path file = dir.path() / "program";
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes; }
    auto r = install_update(test::zip_program(file), target);
    EXPECT_EQ(bool(r), c.runs) << c.what;
    if (!c.runs && !r) {
      EXPECT_TRUE(r.error().text().starts_with("Das Update passt nicht zu diesem Rechner: Die Programmdatei ist kein "
                                               "ausführbares Programm für Linux auf x86-64."))
          << c.what << ": " << r.error().text();
    }
  }
  EXPECT_EQ(file_text(target), program) << "only the x86-64 program was installed";
}

}  // namespace
}  // namespace pw::system
