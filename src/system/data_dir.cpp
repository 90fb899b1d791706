#include "system/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "config/app_config.h"

namespace pw::system {
namespace {

namespace fs = std::filesystem;

// Strictly below base, compared by whole path components ("/data2" is not inside "/data").
bool strictly_below(const fs::path& base, const fs::path& p) {
  auto [base_end, _] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  return base_end == base.end() && p != base;
}

}  // namespace

Result<std::filesystem::path> resolve_data_dir() {
  // The base-directory rules ignore relative values.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / config::kIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || *home != '/') return fail(AppError::other("weder XDG_DATA_HOME noch HOME ist gesetzt"));
  return std::filesystem::path(home) / ".local" / "share" / config::kIdentifier;
}

std::expected<fs::path, std::string> resolve_inside(const fs::path& base, const fs::path& given) {
  const std::string not_inside = "liegt nicht im App-Datenverzeichnis";
  std::error_code ec;
  const fs::path real_base = fs::canonical(base, ec);
  if (ec) return std::unexpected(ec.message());
  // Decided on the text first: nothing outside the folder is ever looked
  // at, so no answer tells whether a file out there exists.
  const fs::path lexical = given.lexically_normal();
  if (!given.is_absolute() ||
      !(strictly_below(real_base, lexical) || strictly_below(fs::absolute(base).lexically_normal(), lexical)))
    return std::unexpected(not_inside);
  const fs::path real = fs::canonical(given, ec);
  if (ec) return std::unexpected(ec.message());
  // A link inside may still lead out.
  if (!strictly_below(real_base, real)) return std::unexpected(not_inside);
  return real;
}

}  // namespace pw::system
