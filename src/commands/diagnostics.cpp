#include "commands/diagnostics.h"

#include <deque>
#include <fstream>

#include "core/text.h"
#include "logging/log.h"

namespace pw::commands {

std::vector<std::string> tail_lines(const std::filesystem::path& file, uint64_t count) {
  std::ifstream in(file, std::ios::binary);
  if (!in || count == 0) return {};
  std::deque<std::string> kept;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) break;
    kept.push_back(std::move(line));
    if (kept.size() > count) kept.pop_front();
  }
  return {std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end())};
}

CommandResult log_path(App&, const Args&) {
  const auto* logger = logging::installed_logger();
  if (!logger) return Json(nullptr);
  return Json(repair_utf8(logger->path().string()));
}

CommandResult recent_log(App&, const Args& args) {
  const auto* logger = logging::installed_logger();
  Json lines = Json::array();
  if (!logger) return lines;
  for (auto& l : tail_lines(logger->path(), args.count("lines"))) lines.push_back(std::move(l));
  return lines;
}

}  // namespace pw::commands
