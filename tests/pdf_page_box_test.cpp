// Reading the page box a PDF declares: numbers with the signs PDF allows,
// cross-reference streams as PDF writers code them, and the ceiling on what
// the read may inflate, also for a file built to inflate to 400 MB.
#include "system/pdf_page_box.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_samples.h"
#include "test_support.h"

namespace pw::system {
namespace {

namespace fs = std::filesystem;
using test::ObjectStreamPdf;
using test::XrefCoding;

constexpr size_t kMiB = 1024 * 1024;

fs::path write(const test::TempDir& dir, const std::string& bytes) {
  const fs::path path = dir.path() / "label.pdf";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

// The page box as "W × H" in whole tenths of a millimetre, "keine" for no
// box, or the refusal's text.
std::string box_of(const fs::path& path, size_t limit = kPageBoxInflateLimit) {
  const auto read = declared_first_page_size(path, limit);
  if (!read) return read.error().text();
  if (!*read) return "keine";
  return fmt::format("{:.1f} × {:.1f}", (*read)->width_mm, (*read)->height_mm);
}

TEST(PdfPageBox, NumbersCarryEitherSignAsPdfAllows) {
  test::TempDir dir;
  const struct {
    const char* box;
    const char* read;
  } cases[] = {
      {"[0 0 +288.0 +432.0]", "101.6 × 152.4"},
      {"[+0 -0 +288 +432]", "101.6 × 152.4"},
      {"[+.5 +0.0 +288.5 432.]", "101.6 × 152.4"},
      {"[-288.0 -432.0 +0.0 -0.0]", "101.6 × 152.4"},
      {"[0 0 +-288.0 432]", "keine"},
      {"[0 0 ++288.0 432]", "keine"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(box_of(write(dir, test::object_stream_pdf({.media_box = c.box}))), c.read) << c.box;
}

TEST(PdfPageBox, CrossReferenceStreamsInEveryCodingWritersUse) {
  test::TempDir dir;
  for (auto coding : {XrefCoding::Plain, XrefCoding::Flate, XrefCoding::FlatePng, XrefCoding::FlateTiff})
    EXPECT_EQ(box_of(write(dir, test::object_stream_pdf({.xref = coding}))), "100.0 × 150.0") << int(coding);
}

TEST(PdfPageBox, AStructureThatInflatesBeyondTheLimitIsRefusedAPlainUnreadableOneIsNot) {
  test::TempDir dir;
  const fs::path path = dir.path() / "label.pdf";
  const std::string refused = "PDF-Datei abgelehnt: " + path.string() +
                              " entpackt sich schon beim Lesen des Seitenformats auf mehr als 1 MB und ist damit "
                              "beschädigt.";
  const struct {
    const char* what;
    std::string bytes;
    size_t limit;
    std::string read;
  } cases[] = {
      {"an object stream of 2 MB under a limit of 1 MB", test::object_stream_pdf({.padding = 2 * kMiB}), kMiB, refused},
      {"the same under a limit of 4 MB", test::object_stream_pdf({.padding = 2 * kMiB}), 4 * kMiB, "100.0 × 150.0"},
      {"a cross-reference stream of 2 MB",
       test::object_stream_pdf({.xref = XrefCoding::Flate, .xref_padding = 2 * kMiB}), kMiB, refused},
      {"a small one under the same limit", test::object_stream_pdf({}), kMiB, "100.0 × 150.0"},
      // LZW knows no ceiling in qpdf, so it is not decoded: no box, no refusal.
      {"an object stream coded with LZW", test::object_stream_pdf({.lzw = true}), kMiB, "keine"},
      {"no PDF at all", "%PDF-1.4 << /Type /Page /MediaBox [0 0 288 432] >>", kMiB, "keine"},
      {"no box anywhere", test::make_pdf(1, 0, 0, "", test::MediaBoxAt::None), kMiB, "keine"},
  };
  for (const auto& c : cases) EXPECT_EQ(box_of(write(dir, c.bytes), c.limit), c.read) << c.what;
}

// Sets the process's peak resident memory (VmHWM) back to its present size;
// false where the kernel does not allow it.
bool reset_peak_memory() { return bool(std::ofstream("/proc/self/clear_refs") << "5" << std::flush); }

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
std::optional<long> status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return std::nullopt;
}

TEST(PdfPageBox, TheRealLimitRefusesAFileBuiltToInflateTo400MBWithoutHoldingIt) {
  test::TempDir dir;
  const std::string bomb = test::object_stream_pdf({.padding = 400 * kMiB});
  ASSERT_LT(bomb.size(), kMiB) << "a small file";
  const fs::path path = write(dir, bomb);

  const bool measured = reset_peak_memory();
  const auto before = status_kib("VmRSS:");
  const auto read = declared_first_page_size(path);
  const auto peak = status_kib("VmHWM:");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "PDF-Datei abgelehnt: " + path.string() +
                                     " entpackt sich schon beim Lesen des Seitenformats auf mehr als 8 MB und ist "
                                     "damit beschädigt.");
  // Not a measure of speed, only of memory: the read held a few times the
  // limit at most, where inflating the stream whole took 800 MB.
  if (measured && before && peak) {
    EXPECT_LT(*peak - *before, 100 * 1024) << "KiB above the resident memory before";
  }
}

}  // namespace
}  // namespace pw::system
