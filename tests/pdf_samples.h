#pragma once
// Small PDF files written by hand for the tests that read or print them.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pw::test {

// Where a sample PDF keeps its media box (None: nowhere, as some label
// writers leave it out).
enum class MediaBoxAt { Page, PageTree, None };

// A PDF with `pages` pages of w × h points; `trailer_extra` goes into the
// trailer dictionary (an /Encrypt entry, for example). With MediaBoxAt::PageTree
// the pages inherit their size from the page tree; with MediaBoxAt::None the
// file declares no size at all.
inline std::string make_pdf(int pages, double w, double h, const std::string& trailer_extra = "",
                            MediaBoxAt box_at = MediaBoxAt::Page) {
  const std::string box = box_at == MediaBoxAt::None ? "" : fmt::format("/MediaBox [0 0 {} {}]", w, h);
  const bool on_tree = box_at == MediaBoxAt::PageTree;
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
  objs.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} {}>>", kids, pages, on_tree ? box + " " : ""));
  const std::string content = "0 0 0 rg 10 10 100 100 re f";
  for (int i = 0; i < pages; ++i) {
    objs.push_back(fmt::format("<< /Type /Page /Parent 2 0 R {}/Contents {} 0 R >>", on_tree || box.empty() ? "" : box + " ",
                               4 + 2 * i));
    objs.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objs[i]);
  }
  size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objs.size() + 1);
  for (size_t o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R {}>>\nstartxref\n{}\n%%EOF\n", objs.size() + 1, trailer_extra, xref);
  return out;
}

// A 100 × 150 mm label whose page objects sit in a compressed object stream
// with a compressed cross-reference stream, as many PDF writers save today:
// the text "/MediaBox" appears nowhere in the file's bytes.
inline std::filesystem::path object_stream_label() {
  return std::filesystem::path(PW_SOURCE_DIR) / "tests" / "fixtures" / "label_object_streams.pdf";
}

}  // namespace pw::test
