/*
 * Finds, downloads and installs a newer program in three separate calls. check_for_update turns
 * the server's JSON into an UpdateOffer, download_update takes that offer and returns the package
 * bytes once signature, version and platform fit, and install_update unpacks the program from
 * those bytes and replaces the file. install_update looks at no signature itself, so it must be
 * given only what download_update returned. No state is kept between the calls; failures come back
 * as error values with a text for the user.
 */
#include "system/updater.h"

#include <fmt/format.h>
#include <zip.h>

#include <elf.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "system/atomic_file.h"
#include "system/http_client.h"
#include "system/minisign.h"

namespace pw::system {
namespace {

constexpr std::string_view kPlatform = "linux-x86_64";
constexpr std::string_view kProgramEntry = "parcelwren";

// Cuts the suffix first, then one leading "v": "v1.2.10-rc1" gives {1, 2, 10}. An empty part
// ("1..2" or "1."), a character that is no digit or a number beyond 64 bits gives none.
std::optional<std::vector<uint64_t>> version_parts(std::string_view v) {
  v = v.substr(0, v.find_first_of("-+"));
  if (v.starts_with('v')) v.remove_prefix(1);
  std::vector<uint64_t> parts;
  while (true) {
    const size_t dot = v.find('.');
    const std::string_view part = v.substr(0, dot);
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(n);
    if (dot == std::string_view::npos) return parts;
    v.remove_prefix(dot + 1);
  }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the placeholder
  // itself cannot loop forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Plain http needs both the loopback_http setting and the consent of https_or_loopback; any scheme
// other than these two is refused. The same rule holds for the manifest's address and the
// package's.
bool address_allowed(const config::UpdaterConfig& config, std::string_view url) {
  if (url.starts_with("https://")) return http::https_or_loopback(url);
  return config.loopback_http && url.starts_with("http://") && http::https_or_loopback(url);
}

AppError unreadable(std::string_view why) {
  return AppError::other(fmt::format("Die Antwort des Update-Servers ist unlesbar ({}).", why));
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  if (!pa || !pb) return std::nullopt;
  // Padding with zeros makes "1.2" equal to "1.2.0". The parts then compare as numbers, so {1, 2,
  // 10} ranks above {1, 2, 9}, which a text comparison would turn round.
  pa->resize(std::max(pa->size(), pb->size()), 0);
  pb->resize(pa->size(), 0);
  if (*pa == *pb) return 0;
  return *pa < *pb ? -1 : 1;
}

std::string update_address(const config::UpdaterConfig& config, std::string_view current_version) {
  std::string url = config.endpoint;
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", "x86_64");
  replace_all(url, "{{current_version}}", http::encode_path_segment(current_version));
  return url;
}

Result<std::optional<UpdateOffer>> check_for_update(const config::UpdaterConfig& config,
                                                    std::string_view current_version,
                                                    std::chrono::milliseconds timeout) {
  http::Request req;
  req.url = update_address(config, current_version);
  if (!address_allowed(config, req.url))
    return fail(AppError::other("Die Adresse des Update-Servers ist nicht sicher (nur https)."));
  req.headers = {{"Accept", "application/json"}};
  // Connecting gets ten seconds at most, and less when the whole request has less: a timeout of 5
  // s allows 5 s for both.
  req.timeouts = {.connect = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(10)),
                  .total = timeout};
  req.max_response_bytes = 1024 * 1024;
  auto res = http::send(req);
  if (!res) return fail(AppError::other(fmt::format("Update-Server nicht erreichbar ({}).", res.error().message)));
  if (res->status == 204) return std::optional<UpdateOffer>();
  if (res->status != 200)
    return fail(AppError::other(fmt::format("Update-Server antwortet mit HTTP {}.", http::status_line(res->status))));

  auto doc = read_json(res->body);
  if (!doc) return fail(unreadable(doc.error()));
  auto version = string_member(*doc, "version");
  if (!version) return fail(unreadable("keine Version"));
  const nlohmann::json* ours = member(member(*doc, "platforms"), kPlatform);
  auto url = string_member(ours, "url");
  auto signature = string_member(ours, "signature");
  if (!url || !signature) return fail(unreadable("kein Paket für linux-x86_64"));

  UpdateOffer offer;
  offer.version = std::move(*version);
  const auto newer = compare_versions(offer.version, current_version);
  if (!newer) return fail(unreadable("Version „" + clip_echo(offer.version) + "“ nicht lesbar"));
  // Equal versions (0) are refused like older ones (-1), so an offer that is returned ranks above
  // current_version.
  if (*newer <= 0)
    return fail(AppError::other(fmt::format(
        "Das angebotene Update {} ist nicht neuer als die installierte Version {} und wird nicht installiert.",
        clip_echo(offer.version), current_version)));
  offer.date = string_member(*doc, "pub_date");
  offer.notes = string_member(*doc, "notes");
  offer.url = std::move(*url);
  offer.signature = std::move(*signature);
  offer.raw = std::move(*doc);
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::string> download_update(const config::UpdaterConfig& config, const UpdateOffer& offer,
                                    const DownloadProgress& progress) {
  // The key is read first: a program with a broken key never downloads.
  auto key = read_minisign_key(config.pubkey);
  if (!key) return fail(key.error());
  if (!address_allowed(config, offer.url))
    return fail(AppError::other("Die Adresse des Update-Pakets ist nicht sicher (nur https)."));
  http::Request req;
  req.url = offer.url;
  req.timeouts = {.connect = std::chrono::seconds(15), .total = std::chrono::minutes(15)};
  req.max_response_bytes = kMaxPackageBytes;
  req.stall_limit = config.stall_limit;
  bool started = false;
  req.on_start = [&](std::optional<uint64_t> length) {
    started = true;
    if (progress.started) progress.started(length);
  };
  req.on_chunk = progress.received;
  auto res = http::send(req);
  if (!res)
    return fail(AppError::other(fmt::format("Download des Updates fehlgeschlagen ({}).", res.error().message)));
  if (res->status != 200)
    return fail(AppError::other(
        fmt::format("Download des Updates fehlgeschlagen (HTTP {}).", http::status_line(res->status))));
  // When on_start was not called during the transfer, the start is still reported here, with an
  // unknown length and after the body has arrived.
  if (!started && progress.started) progress.started(std::nullopt);
  // The signature vouches for the bytes, and its trusted comment then ties them to the offered
  // version. Both checks must pass before the body leaves this function.
  auto trusted = verify_minisign(*key, res->body, offer.signature);
  if (!trusted) return fail(trusted.error());
  if (auto bound = check_signed_release(*trusted, offer.version); !bound) return fail(bound.error());
  return std::move(res->body);
}

// Splits the comment at blanks and tabs and keeps the first word of each kind; later duplicates
// are ignored. Versions are compared as text, so "version:1.3.0" fits an offer of "1.3.0" but not
// one of "v1.3.0" or "1.3".
Status check_signed_release(std::string_view comment, std::string_view offered_version) {
  std::optional<std::string_view> version, platform;
  while (!comment.empty()) {
    const size_t space = comment.find_first_of(" \t");
    const std::string_view word = comment.substr(0, space);
    if (word.starts_with("version:") && !version) version = word.substr(8);
    if (word.starts_with("platform:") && !platform) platform = word.substr(9);
    if (space == std::string_view::npos) break;
    comment.remove_prefix(space + 1);
  }
  if (!version)
    return fail(AppError::other("Die Signatur des Updates nennt keine Version. Das Update wird nicht installiert."));
  if (*version != offered_version)
    return fail(AppError::other(fmt::format(
        "Das Update-Paket ist für Version {} signiert, angeboten wird aber {}. Das Update wird nicht installiert.",
        clip_echo(*version), clip_echo(offered_version))));
  // An optional without a value never equals kPlatform, so a comment that names no platform is
  // refused here too.
  if (platform != kPlatform)
    return fail(AppError::other(
        fmt::format("Das Update-Paket ist nicht für {} signiert. Das Update wird nicht installiert.", kPlatform)));
  return {};
}

bool is_x86_64_executable(std::string_view bytes) {
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) return false;
  // Copied out because the bytes need not be aligned for the ELF structs.
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_X86_64)
    return false;
  if (header.e_type == ET_EXEC) return true;
  // ET_DYN covers shared libraries and position-independent programs alike; the search for a
  // PT_INTERP segment tells them apart. The loop steps by sizeof(Elf64_Phdr), so the file's entry
  // size has to match it.
  if (header.e_type != ET_DYN || header.e_phentsize != sizeof(Elf64_Phdr)) return false;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    const uint64_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
    // The offset is compared first, so that the subtraction cannot wrap below zero.
    if (at > bytes.size() || bytes.size() - at < sizeof(Elf64_Phdr)) return false;
    Elf64_Phdr segment;
    std::memcpy(&segment, bytes.data() + at, sizeof segment);
    if (segment.p_type == PT_INTERP) return true;
  }
  return false;
}

// All checks of the package come before the write, so a refused package leaves the installed
// program untouched.
Status install_update(std::string_view package, const std::filesystem::path& program) {
  const auto broken = [](std::string_view why) {
    return fail(AppError::other(fmt::format("Das Update-Paket ist beschädigt ({}).", why)));
  };
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from it without freeing it, so package
  // must stay valid until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // libzip takes over the source only when opening succeeds; after a failure it is still ours to
    // free.
    if (source) zip_source_free(source);
    // The text belongs to the error object, so it is copied before zip_error_fini.
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return broken(why);
  }
  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  const bool found = zip_stat(archive, std::string(kProgramEntry).c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
  // An entry that is too large, does not open or reads short leaves bytes empty, and the ELF check
  // after the clean-up refuses it.
  if (found && st.size <= kMaxPackageBytes) {
    if (zip_file_t* file = zip_fopen(archive, std::string(kProgramEntry).c_str(), 0)) {
      bytes.resize(st.size);
      const zip_int64_t n = zip_fread(file, bytes.data(), st.size);
      zip_fclose(file);
      if (n < 0 || zip_uint64_t(n) != st.size) bytes.clear();
    }
  }
  zip_close(archive);  // frees the source too
  zip_error_fini(&error);
  if (!found) return broken("keine Programmdatei „parcelwren“");
  if (bytes.size() < 4 || !bytes.starts_with("\x7f" "ELF")) return broken("die Programmdatei ist kein Linux-Programm");
  // Another processor's program would install and then not start at the restart.
  if (!is_x86_64_executable(bytes))
    return fail(AppError::other(
        "Das Update passt nicht zu diesem Rechner: Die Programmdatei ist kein ausführbares Programm für Linux auf "
        "x86-64. Das Update wird nicht installiert."));

  int err = 0;
  if (auto written = write_file_replacing(program, bytes, 0755, &err); !written) {
    // A folder without write permission or on a read-only file system gets advice the user can
    // follow; other failures carry only their detail.
    if (err == EACCES || err == EPERM || err == EROFS)
      return fail(AppError::other(fmt::format(
          "Das Update kann nicht installiert werden: Der Ordner {} ist für diesen Benutzer nicht beschreibbar. Bitte "
          "die neue Version mit Administratorrechten installieren (die Datei „parcelwren“ aus dem Paket ersetzt {}).",
          program.parent_path().string(), program.string())));
    return fail(AppError::other(fmt::format("Das Update konnte nicht installiert werden ({}).", written.error().detail())));
  }
  return {};
}

}  // namespace pw::system
