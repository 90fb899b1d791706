/*
 * Gets document PDFs onto disk in two steps, so that a half-written file does not appear under a
 * document's name. StagedFile::write puts the bytes beside the target, place() gives them the
 * final name after consulting the documents table, and withdraw() removes them again. The
 * destructor clears away only the temporary name, so a caller whose row does not commit has to
 * call withdraw() itself.
 */
#include "documents/document_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/access.h"
#include "printing/pdfkit.h"
#include "system/atomic_file.h"

namespace pw::documents {
namespace {

namespace fs = std::filesystem;

AppError file_error(int err) { return AppError::io(std::strerror(err)); }

bool plain_name(std::string_view number) {
  return !number.empty() && std::ranges::all_of(number, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Result<bool> named_by_document(db::Connection& conn, const fs::path& path) {
  // The match is on the exact text, so rows must store the path in the same form as
  // target_.string() gives it.
  auto named = db::query_optional<int64_t>(conn, "SELECT 1 FROM documents WHERE path = ?1 LIMIT 1", {path.string()},
                                           [](const db::Statement&) { return int64_t{1}; });
  if (!named) return fail(named.error());
  return named->has_value();
}

}  // namespace

Result<fs::path> documents_folder(const fs::path& data_dir) {
  const fs::path folder = data_dir / "belege";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::io(ec.message()));
  return folder;
}

Result<fs::path> document_file_path(const fs::path& folder, std::string_view number) {
  // Dots and slashes are outside the permitted characters, so a number such as "../x" cannot point
  // out of the folder.
  if (!plain_name(number))
    return fail(AppError::other(fmt::format("Belegnummer „{}“ taugt nicht als Dateiname.", number)));
  return folder / (std::string(number) + ".pdf");
}

Result<StagedFile> StagedFile::write(const fs::path& target, std::string_view bytes) {
  // The temporary file lies in the target's own folder, since link and rename do not work across
  // file systems.
  auto temp = system::write_temporary_beside(target, bytes);
  if (!temp) return fail(printing::pdf_write_error(temp.error().detail()));
  return StagedFile(std::move(*temp), target);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp_(std::move(other.temp_)), target_(std::move(other.target_)), placed_(other.placed_) {
  // A moved-from path has no guaranteed value; without the clear, the old object's destructor
  // could delete the file the new one now owns.
  other.temp_.clear();
}

StagedFile::~StagedFile() {
  // After a successful link the file has two names, and this drops the temporary one while the
  // target stays.
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status StagedFile::place(db::Connection& conn) {
  // A hard link never replaces what is there; where the file system has no
  // links, the check just made under Db's lock stands in for it (documents
  // are only written under that lock).
  if (::link(temp_.c_str(), target_.c_str()) == 0) {
    placed_ = true;
    return {};
  }
  // Saved at once, because later calls may overwrite errno.
  const int err = errno;
  // EEXIST means the target is taken, and the other four are treated as hard links being
  // unavailable here; anything else is a real failure.
  if (err != EEXIST && err != EPERM && err != EOPNOTSUPP && err != EMLINK && err != ENOSYS)
    return fail(file_error(err));
  std::error_code ec;
  if (err == EEXIST || fs::exists(target_, ec)) {
    auto named = named_by_document(conn, target_);
    if (!named) return fail(named.error());
    if (*named)
      return fail(AppError::other(fmt::format(
          "Die Datei {} gehört schon zu einem anderen Beleg und wird nicht überschrieben.", target_.string())));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(file_error(errno));
  // The rename used up the temporary name, so the destructor has nothing left to remove.
  temp_.clear();
  placed_ = true;
  return {};
}

void StagedFile::withdraw() {
  // Without a placed file this does nothing, so a foreign file that made place() fail is not
  // deleted.
  if (!placed_) return;
  ::unlink(target_.c_str());
  placed_ = false;
}

}  // namespace pw::documents
