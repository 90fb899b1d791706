#include "system/pdf_page_box.h"

// qpdf's own smart pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <charconv>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>

#include "system/pdf_inflate_allowance.h"

namespace pw::system {
namespace {

// qpdf reads a real number with the C library, in the process's locale: a
// German one reads "283.465" as 283. The text of the number is read here.
std::optional<double> number_of(QPDFObjectHandle item) {
  if (item.isInteger()) return static_cast<double>(item.getIntValue());
  if (!item.isReal()) return std::nullopt;
  const std::string real = item.getRealValue();
  std::string_view text = real;
  // A PDF number may carry either sign ("+288.0"); from_chars takes only the minus.
  if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<PaperSize> read_first_page_box(const std::filesystem::path& path) {
  // qpdf reports a file it cannot read by an exception; here that only means
  // "no declared size".
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty()) return std::nullopt;
    // getAttribute walks up the page tree; unlike a viewer it puts no
    // default in place of a box that is not there.
    QPDFObjectHandle box = pages.front().getAttribute("/MediaBox", false);
    if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
    double corner[4];
    for (int i = 0; i < 4; ++i) {
      const auto n = number_of(box.getArrayItem(i));
      if (!n) return std::nullopt;
      corner[i] = *n;
    }
    constexpr double kMmPerPoint = 25.4 / 72.0;
    return PaperSize{static_cast<float>(std::abs(corner[2] - corner[0]) * kMmPerPoint),
                     static_cast<float>(std::abs(corner[3] - corner[1]) * kMmPerPoint)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Result<std::optional<PaperSize>> declared_first_page_size(const std::filesystem::path& path, size_t inflate_limit) {
  InflateAllowance allowance(inflate_limit);
  auto size = read_first_page_box(path);
  // Whatever qpdf made of the stream it had to give up, the file asked for
  // more than any label needs: it is refused, also when a box turned up.
  if (allowance.spent())
    return fail(AppError::other(
        fmt::format("PDF-Datei abgelehnt: {} entpackt sich schon beim Lesen des Seitenformats auf mehr als {} MB "
                    "und ist damit beschädigt.",
                    path.string(), inflate_limit / (1024 * 1024))));
  return size;
}

}  // namespace pw::system
