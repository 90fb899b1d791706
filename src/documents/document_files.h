#pragma once
// The PDF files of documents in the folder "belege" of the data directory.
// A document's file is committed together with its row: written under a
// temporary name first, then put in place without replacing a file that a
// recorded document names.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "db/sqlite.h"

namespace pw::documents {

// The folder "belege", created with its parents when missing.
Result<std::filesystem::path> documents_folder(const std::filesystem::path& data_dir);

// "{number}.pdf" in the folder. A number that could leave the folder or is
// no plain file name (not only letters, digits and "-") is refused.
Result<std::filesystem::path> document_file_path(const std::filesystem::path& folder, std::string_view number);

// A PDF on disk beside its target under a temporary name; removed when the
// object goes without having been placed.
class StagedFile {
 public:
  static Result<StagedFile> write(const std::filesystem::path& target, std::string_view bytes);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();

  // Puts the file at its target. A file already there is replaced only when
  // no documents row names it (a leftover of a removed or failed document);
  // otherwise placing fails and the existing file stays untouched. A new
  // document's file is placed before its row is inserted, in the row's
  // transaction.
  Status place(db::Connection& conn);
  // Takes back a placed file (the row that was to name it did not commit).
  void withdraw();
  const std::filesystem::path& target() const { return target_; }

 private:
  StagedFile(std::filesystem::path temp, std::filesystem::path target)
      : temp_(std::move(temp)), target_(std::move(target)) {}
  std::filesystem::path temp_;
  std::filesystem::path target_;
  bool placed_ = false;
};

}  // namespace pw::documents
