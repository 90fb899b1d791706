// Programs that serve mode opens for the page (a PDF viewer, a browser, a
// file manager) start with a clean signal state. The program's own threads
// block the stop signals (only its watcher takes them) and it ignores
// SIGPIPE; a viewer that inherited that would ignore kill and the end of
// the session.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "served_program.h"
#include "test_support.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A signal set of /proc/<pid>/status ("SigBlk", "SigIgn"); all bits set when
// the line is missing.
uint64_t signal_set(const std::string& status, const std::string& name) {
  const size_t at = status.find(name + ":");
  if (at == std::string::npos) return ~uint64_t{0};
  return std::strtoull(status.c_str() + at + name.size() + 1, nullptr, 16);
}

uint64_t bit(int signo) { return uint64_t{1} << (signo - 1); }

// The desktop's default handler for web addresses, PDFs and folders is a
// recorder: each start writes what it was given and the signal state that
// it passes on (that of a child it starts, read by the child itself) into a
// file of its own in `recorded`.
void install_recorder(const fs::path& home, const fs::path& recorded) {
  const fs::path recorder = home / "record-signals";
  const std::string out = recorded.string() + "/$$";
  write_text(recorder, "#!/bin/bash\nprintf '%s\\n' \"$1\" > \"" + out +
                           ".tmp\"\ngrep -E '^Sig(Blk|Ign):' /proc/self/status >> \"" + out + ".tmp\"\nmv \"" + out +
                           ".tmp\" \"" + out + ".txt\"\n");
  fs::permissions(recorder, fs::perms::owner_all);
  fs::create_directories(recorded);
  write_text(home / "data" / "applications" / "parcelwren-test-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                 " %u\nMimeType=x-scheme-handler/https;application/pdf;inode/directory;\nNoDisplay=true\n");
  write_text(home / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=parcelwren-test-recorder.desktop\n"
             "application/pdf=parcelwren-test-recorder.desktop\ninode/directory=parcelwren-test-recorder.desktop\n");
}

// What the recorder wrote, one text per start, once `count` starts are in.
std::vector<std::string> recorded_starts(const fs::path& recorded, size_t count) {
  std::vector<std::string> out;
  for (int i = 0; i < 500; ++i) {
    out.clear();
    for (const auto& entry : fs::directory_iterator(recorded))
      if (entry.path().extension() == ".txt") out.push_back(test::read_file(entry.path()));
    if (out.size() >= count) break;
    std::this_thread::sleep_for(20ms);
  }
  return out;
}

TEST(ServeModeOpenedPrograms, StartWithNoSignalBlockedAndSigpipeAtItsDefault) {
  test::TempDir home;
  const fs::path recorded = home.path() / "opened";
  install_recorder(home.path(), recorded);
  test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  test::ServedProgram program{home.path()};
  ASSERT_NE(program.port_, 0) << program.first_line_;

  const fs::path documents = home.path() / "data" / "de.parcelwren.app" / "belege";
  write_text(documents / "RE-2026-00001.pdf", "%PDF-1.4\n%%EOF\n");
  // The file manager service is missing here: reveal_path opens the folder
  // with its default handler instead.
  const std::vector<std::pair<std::string, json>> calls = {
      {"open_url", {{"url", "https://example.invalid/bestellung/27-11040"}}},
      {"open_pdf", {{"path", (documents / "RE-2026-00001.pdf").string()}}},
      {"reveal_path", {{"path", (documents / "RE-2026-00001.pdf").string()}}},
  };
  for (const auto& [command, args] : calls) {
    auto answer = program.ipc(command, args);
    ASSERT_TRUE(answer) << command;
    EXPECT_EQ(answer->status, 200) << command << ": " << answer->body;
  }
  const auto starts = recorded_starts(recorded, calls.size());
  ASSERT_EQ(starts.size(), calls.size()) << "every call started the default handler";
  for (const std::string& start : starts) {
    SCOPED_TRACE(start);
    EXPECT_EQ(signal_set(start, "SigBlk"), 0u) << "no signal blocked";
    EXPECT_EQ(signal_set(start, "SigIgn") & bit(SIGPIPE), 0u) << "SIGPIPE at its default";
  }
}

}  // namespace
}  // namespace pw
