/*
 * Packs a folder tree into a ZIP archive in three stages: list every entry, register each one with
 * libzip, then let the close read the files and write the target. Errors after the open go through
 * discard(), which turns libzip's message into the AppError and drops the archive.
 */
#include "system/zip.h"

#include <fmt/format.h>
#include <zip.h>

#include <vector>

namespace pw::system {
namespace {

AppError zip_failure(std::string_view detail) {
  return AppError::other(fmt::format("ZIP-Erstellung fehlgeschlagen ({}).", detail));
}

// Forgets an unfinished archive: the target file stays as it was.
AppError discard(zip_t* archive) {
  // The text belongs to the archive, so it goes into the error before zip_discard frees it.
  AppError e = zip_failure(zip_strerror(archive));
  zip_discard(archive);
  return e;
}

}  // namespace

Status zip_folder(const std::filesystem::path& folder, const std::filesystem::path& zip_path) {
  namespace fs = std::filesystem;
  const fs::path root = folder.filename();

  // Collected first, so an unreadable folder fails before anything is created.
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return fail(zip_failure(ec.message()));

  int open_error = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (!archive) {
    zip_error_t err;
    zip_error_init_with_code(&err, open_error);
    AppError e = zip_failure(zip_error_strerror(&err));
    zip_error_fini(&err);
    return fail(e);
  }

  if (zip_dir_add(archive, root.c_str(), ZIP_FL_ENC_UTF_8) < 0) return fail(discard(archive));
  for (const auto& entry : entries) {
    // For folder /a/Mai and entry /a/Mai/x/1.pdf the relative part is x/1.pdf and the name
    // Mai/x/1.pdf.
    const std::string name = (root / entry.path().lexically_relative(folder)).generic_string();
    if (entry.is_directory(ec)) {
      if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) return fail(discard(archive));
      continue;
    }
    if (!entry.is_regular_file(ec)) continue;
    zip_source_t* source = zip_source_file(archive, entry.path().c_str(), 0, -1);
    if (!source) return fail(discard(archive));
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      // libzip owns the source only once the add succeeds; after a failed add it has to be freed
      // here.
      zip_source_free(source);
      return fail(discard(archive));
    }
  }
  // The files are read and the archive written only here.
  if (zip_close(archive) < 0) return fail(discard(archive));
  return {};
}

}  // namespace pw::system
