// The backend's layers include only downward. The build enforces it (each
// layer's include path holds only the folders below it); this test reads
// every #include line against the same table and names the offending line,
// and it catches a new folder that was never given a place among the layers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pw {
namespace {

namespace fs = std::filesystem;

// layer name → the folders it may include (itself included).
std::map<std::string, std::set<std::string>> read_layer_table() {
  std::map<std::string, std::set<std::string>> table;
  std::ifstream in(PW_LAYER_TABLE);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    std::istringstream uses(line.substr(colon + 1));
    std::set<std::string> allowed{name};
    for (std::string u; uses >> u;) allowed.insert(u);
    table[name] = std::move(allowed);
  }
  return table;
}

struct Include {
  std::string file;
  int line;
  std::string target;
};

std::vector<Include> quoted_includes(const fs::path& file) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<Include> out;
  std::ifstream in(file);
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) {
    std::smatch m;
    if (std::regex_search(text, m, kInclude)) out.push_back({file.string(), n, m[1]});
  }
  return out;
}

// Checks the sources of one layer folder; returns one line per violation.
std::vector<std::string> violations_in(const fs::path& folder, const std::string& layer,
                                       const std::set<std::string>& allowed) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    for (const Include& inc : quoted_includes(entry.path())) {
      const auto slash = inc.target.find('/');
      const std::string to = slash == std::string::npos ? "" : inc.target.substr(0, slash);
      if (!allowed.contains(to))
        out.push_back(inc.file + ":" + std::to_string(inc.line) + ": " + layer + " includes \"" + inc.target + "\"");
    }
  }
  return out;
}

// Lines of a folder's sources that reach the network themselves: the
// commands only parse the page's arguments, call a feature and answer, so
// every request to eBay, Sendcloud or the relay is made (and tested) in the
// feature's own layer.
std::vector<std::string> http_calls_in(const fs::path& folder) {
  static const std::regex kCall(R"re(#\s*include\s+"system/http_client\.h"|\bhttp::|\bsend_to_relay\s*\()re");
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int n = 1; std::getline(in, text); ++n)
      if (std::regex_search(text, kCall)) out.push_back(entry.path().string() + ":" + std::to_string(n) + ": " + text);
  }
  return out;
}

TEST(IncludeOrder, EveryIncludeGoesDownward) {
  const auto table = read_layer_table();
  ASSERT_GT(table.size(), 8u) << "layer table not found at " << PW_LAYER_TABLE;
  const fs::path root = PW_SOURCE_DIR;

  std::vector<std::string> problems;
  for (const auto& entry : fs::directory_iterator(root / "src")) {
    if (!entry.is_directory()) continue;
    const std::string layer = entry.path().filename().string();
    auto it = table.find(layer);
    if (it == table.end()) {
      problems.push_back("src/" + layer + " is no layer: give it its place in CMakeLists.txt (pw_layer)");
      continue;
    }
    auto found = violations_in(entry.path(), layer, it->second);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  auto config = violations_in(root / "config", "config", table.at("config"));
  problems.insert(problems.end(), config.begin(), config.end());

  std::string report;
  for (const auto& p : problems) report += p + "\n";
  EXPECT_TRUE(problems.empty()) << report;
}

TEST(IncludeOrder, NoCommandMakesAnHttpCall) {
  std::string report;
  for (const auto& line : http_calls_in(fs::path(PW_SOURCE_DIR) / "src" / "commands")) report += line + "\n";
  EXPECT_TRUE(report.empty()) << report;
}

// The checkers themselves: an upward include in a scratch layer is reported,
// a downward one is not; each line with an HTTP call is reported once.
TEST(IncludeOrder, ReportsAnUpwardIncludeAndAnHttpCall) {
  const fs::path dir = fs::temp_directory_path() / ("include-order-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.cpp") << "#include \"db/db.h\"\n#include <vector>\n  #  include \"app/app.h\"\n";
  std::ofstream(dir / "b.h") << "#include \"system/http_client.h\"\nauto r = http::send(req);\n"
                              << "auto s = relay::send_to_relay ({});\nint https_or_loopback;\n";
  const auto found = violations_in(dir, "db", {"db", "logging", "core", "config"});
  const auto calls = http_calls_in(dir);
  fs::remove_all(dir);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(std::ranges::count_if(found, [](const std::string& f) {
              return f.find(":3: db includes \"app/app.h\"") != std::string::npos;
            }),
            1);
  ASSERT_EQ(calls.size(), 3u);
  for (const char* line : {":1: ", ":2: ", ":3: "})
    EXPECT_EQ(std::ranges::count_if(calls, [&](const std::string& c) { return c.find(line) != std::string::npos; }), 1)
        << line;
}

// The headers under `folder` that include SQLite's own header, one line each.
std::vector<std::string> headers_including_sqlite(const fs::path& folder) {
  static const std::regex kSqlite(R"re(^\s*#\s*include\s+[<"]sqlite3\.h[>"])re");
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int n = 1; std::getline(in, text); ++n)
      if (std::regex_search(text, kSqlite)) out.push_back(entry.path().string() + ":" + std::to_string(n));
  }
  return out;
}

// Every feature includes the App and through it the database's header; SQLite's
// own header (thousands of lines, macros of every name) stays in the .cpp
// files that call it, the handles are declared where they are held.
TEST(IncludeOrder, NoHeaderIncludesSqlitesOwn) {
  const auto found = headers_including_sqlite(fs::path(PW_SOURCE_DIR) / "src");
  std::string report;
  for (const auto& f : found) report += f + "\n";
  EXPECT_TRUE(found.empty()) << report;

  const fs::path dir = fs::temp_directory_path() / ("sqlite-include-" + std::to_string(::getpid()));
  fs::create_directories(dir / "db");
  std::ofstream(dir / "db" / "a.h") << "#pragma once\n  # include <sqlite3.h>\n";
  std::ofstream(dir / "db" / "a.cpp") << "#include <sqlite3.h>\n";
  const auto scratch = headers_including_sqlite(dir);
  fs::remove_all(dir);
  ASSERT_EQ(scratch.size(), 1u);
  EXPECT_TRUE(scratch[0].ends_with("a.h:2")) << scratch[0];
}

}  // namespace
}  // namespace pw
