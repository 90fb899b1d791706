#pragma once
// Replies from outside (Sendcloud, the relay) and the program's own replies
// kept as data: one JSON file per case under tests/fixtures/replies/<folder>/,
// run as one parameterised case each, named after its file. A case file holds
//   "reply"       the body as JSON, sent as written (member order kept), or
//   "reply_text"  the body as text, for bodies that are no JSON at all,
//   "status"      the HTTP status (200 when left out),
//   "expect"      what the code under test must make of it,
// and whatever else its suite reads (the arguments of a call, a note on why
// the case matters). A folder without cases leaves its suite uninstantiated,
// which GoogleTest reports as a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pw::test {

struct ReplyCase {
  std::string name;  // the file name without ".json"
  nlohmann::ordered_json data;

  // The body exactly as a server would send it.
  std::string reply() const {
    if (data.contains("reply_text")) return data["reply_text"].get<std::string>();
    return data.contains("reply") ? data["reply"].dump() : std::string();
  }
  int status() const { return data.value("status", 200); }
  nlohmann::json expect() const { return member("expect"); }
  // The expected value as compact text in the member order of the file.
  std::string expect_text() const { return data.at("expect").dump(); }
  nlohmann::json member(const char* key) const {
    return data.contains(key) ? nlohmann::json::parse(data[key].dump()) : nlohmann::json();
  }
};

inline std::filesystem::path reply_cases_dir() { return PW_REPLY_CASES_DIR; }

// Every case of a folder, in the order of the file names.
inline std::vector<ReplyCase> reply_cases(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(reply_cases_dir() / folder, ec))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<ReplyCase> cases;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A broken case file stops the run with its name rather than passing quietly.
    try {
      cases.push_back({f.stem().string(), nlohmann::ordered_json::parse(text.str())});
    } catch (const nlohmann::json::exception& e) {
      throw std::runtime_error(f.string() + ": " + e.what());
    }
  }
  return cases;
}

// GoogleTest allows letters, digits and underscores in a case name.
inline std::string reply_case_name(const ::testing::TestParamInfo<ReplyCase>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

inline void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

}  // namespace pw::test

// Runs the TEST_P cases of `suite` once per file of `folder`, named
// "<suite>.<test>/<file>" so that a filter by suite finds them.
#define PW_REPLY_CASES(suite, folder) \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::ValuesIn(::pw::test::reply_cases(folder)), \
                           ::pw::test::reply_case_name)
