/*
 * Finds the user's downloads folder. The home folder is settled first, because entries in
 * user-dirs.dirs may be relative to it; then the XDG_DOWNLOAD_DIR entry of that file counts, and
 * last an existing "Downloads" below home. Lines of the file that do not fit are passed over. A
 * folder named by the file is returned without a look at whether it exists, unlike the fallback.
 */
#include "system/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace pw::system {
namespace fs = std::filesystem;

namespace {

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// One line "KEY = "value"" of the file; none when the line is about another
// key or does not have that shape.
std::optional<fs::path> parse_line(std::string_view line, std::string_view key, const fs::path& home) {
  line = skip_blanks(line);
  if (!line.starts_with(key)) return std::nullopt;
  line = skip_blanks(line.substr(key.size()));
  // Requiring "=" right after the key and blanks also rules out a longer key that merely begins
  // with this one.
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  bool below_home = false;
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    // The slash has to go, since home / "/x" would drop home and give "/x". With home "/home/u",
    // "$HOME/Downloads" becomes "/home/u/Downloads".
    if (line.starts_with('/')) line.remove_prefix(1);
    else if (!line.starts_with('"')) return std::nullopt;  // "$HOMEX" is no variable of this file
    below_home = true;
  } else if (!line.starts_with('/')) {
    return std::nullopt;  // relative paths are not allowed here
  }

  std::string value;
  bool closed = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      closed = true;
      break;
    }
    if (line[i] == '\\' && i + 1 < line.size()) ++i;  // shell-style escape: keep the next byte
    value.push_back(line[i]);
  }
  if (!closed) return std::nullopt;
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (!below_home) return fs::path(value);
  // A bare "$HOME" or "$HOME/" means the home folder itself; appending an empty path would leave a
  // trailing slash.
  return value.empty() ? home : home / value;
}

// An unset, empty or relative value counts as not set.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || *v != '/') return std::nullopt;
  return fs::path(v);
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = absolute_env("HOME")) return h;
  // Without a usable HOME, the user database is asked for the real user id's folder.
  const passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_dir && *pw->pw_dir == '/') return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_dir_entry(std::string_view file_text, std::string_view key, const fs::path& home) {
  std::optional<fs::path> found;
  while (!file_text.empty()) {
    const size_t end = file_text.find('\n');
    const std::string_view line = file_text.substr(0, end);
    file_text = end == std::string_view::npos ? std::string_view{} : file_text.substr(end + 1);
    // The desktop's own reader lets a later line win over an earlier one.
    if (auto p = parse_line(line, key, home)) found = std::move(p);
  }
  return found;
}

Result<fs::path> downloads_dir() {
  const auto home = home_dir();
  if (!home) return fail(AppError::other("kein Home-Ordner bekannt"));

  const fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
  if (std::ifstream in{config / "user-dirs.dirs", std::ios::binary}) {
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (auto dir = user_dir_entry(text, "XDG_DOWNLOAD_DIR", *home)) return *dir;
  }

  std::error_code ec;
  const fs::path fallback = *home / "Downloads";
  if (fs::is_directory(fallback, ec)) return fallback;
  return fail(AppError::other("kein Downloads-Ordner gefunden"));
}

}  // namespace pw::system
