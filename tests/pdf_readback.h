#pragma once
// Reads PDFs back with the poppler tools, the way a printer driver or viewer
// sees them: page size (pdfinfo), words with their boxes (pdftotext -bbox),
// embedded fonts (pdffonts) and pixels (pdftoppm).
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace pw::test {

// Standard output of a shell command; fails the test when it exits non-zero.
inline std::string run_tool(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "popen: " << cmd;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << cmd;
  return out;
}

// Numbers of the tools' output; std::stod would follow the test's German locale.
inline double number(const std::string& text) {
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

struct PageSizePt {
  double w = 0, h = 0;
};

inline PageSizePt pdf_page_size(const std::filesystem::path& pdf) {
  const std::string info = run_tool("pdfinfo " + quoted(pdf));
  std::smatch m;
  if (!std::regex_search(info, m, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)"))) {
    ADD_FAILURE() << info;
    return {};
  }
  return {number(m[1]), number(m[2])};
}

// One word as pdftotext sees it: box in points, y measured from the top.
struct PdfWord {
  std::string text;
  double x0, y0, x1, y1;
};

inline std::string unescape_xml(std::string s) {
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                         {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (size_t pos; (pos = s.find(from)) != std::string::npos;) s.replace(pos, std::string_view(from).size(), to);
  return s;
}

inline std::vector<PdfWord> pdf_words(const std::filesystem::path& pdf) {
  const std::string xml = run_tool("pdftotext -bbox " + quoted(pdf) + " -");
  std::vector<PdfWord> words;
  const std::regex re(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    words.push_back({unescape_xml(m[5]), number(m[1]), number(m[2]), number(m[3]), number(m[4])});
  }
  return words;
}

inline std::optional<PdfWord> find_word(const std::vector<PdfWord>& words, const std::string& text) {
  for (const auto& w : words)
    if (w.text == text) return w;
  return std::nullopt;
}

// Vertical metrics of a font as pdftotext uses them for word boxes, in em:
// the box spans ascent − descent, the baseline lies `descent` above its
// lower side.
struct FontBox {
  double height_em, descent_em;
};
inline constexpr FontBox kBarlowBox{1.2, 0.2};
inline constexpr FontBox kPlexMonoBox{1.3, 0.275};

// Where a word was set, in millimetres from the bottom-left corner of the
// frame it was drawn in, and its size in points. A turned frame (a quarter
// counter-clockwise, text running up the page) is mapped back.
struct Placement {
  double x_mm, baseline_mm, size_pt;
};

inline Placement placement(const PdfWord& w, const PageSizePt& page, bool turned, FontBox font = kBarlowBox) {
  constexpr double kPt = 2.834646;
  if (!turned) {
    const double size = (w.y1 - w.y0) / font.height_em;
    return {w.x0 / kPt, (page.h - (w.y1 - font.descent_em * size)) / kPt, size};
  }
  const double size = (w.x1 - w.x0) / font.height_em;
  return {(page.h - w.y1) / kPt, (page.w - (w.x1 - font.descent_em * size)) / kPt, size};
}

// The lines set in one font size, top to bottom, each as its words joined by
// one blank.
inline std::vector<std::string> lines_of_size(const std::vector<PdfWord>& words, const PageSizePt& page, bool turned,
                                              double size_pt, FontBox font = kBarlowBox) {
  std::vector<std::pair<Placement, std::string>> hits;
  for (const auto& w : words)
    if (const auto p = placement(w, page, turned, font); std::abs(p.size_pt - size_pt) < 0.05) hits.emplace_back(p, w.text);
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    if (std::abs(a.first.baseline_mm - b.first.baseline_mm) > 0.05) return a.first.baseline_mm > b.first.baseline_mm;
    return a.first.x_mm < b.first.x_mm;
  });
  std::vector<std::string> lines;
  double baseline = 1e9;
  for (const auto& [p, text] : hits) {
    if (std::abs(p.baseline_mm - baseline) > 0.05) lines.emplace_back();
    else lines.back() += ' ';
    lines.back() += text;
    baseline = p.baseline_mm;
  }
  return lines;
}

// pdffonts rows: font name (subset prefix removed), embedded, subset.
struct PdfFontRow {
  std::string name;
  bool embedded, subset;
};

inline std::vector<PdfFontRow> pdf_fonts(const std::filesystem::path& pdf) {
  std::istringstream out(run_tool("pdffonts " + quoted(pdf)));
  std::vector<PdfFontRow> rows;
  const std::regex re(R"(^(?:[A-Z]{6}\+)?(\S+) .* (yes|no) +(yes|no) +(yes|no) +\d+ +\d+ *$)");
  std::string line;
  for (int n = 0; std::getline(out, line); ++n) {
    std::smatch m;
    if (n >= 2 && std::regex_match(line, m, re)) rows.push_back({m[1], m[2] == "yes", m[3] == "yes"});
  }
  return rows;
}

// A greyscale rendering: 0 is black, 255 white.
struct GreyImage {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  int at(int x, int y) const { return (x < 0 || y < 0 || x >= w || y >= h) ? 255 : px[size_t(y) * w + x]; }
};

inline GreyImage render_grey(const std::filesystem::path& pdf, int dpi) {
  const auto base = pdf.parent_path() / (pdf.stem().string() + "-grey");
  run_tool("pdftoppm -gray -r " + std::to_string(dpi) + " -singlefile " + quoted(pdf) + " " + quoted(base));
  std::ifstream in(base.string() + ".pgm", std::ios::binary);
  std::string magic;
  int maxval = 0;
  GreyImage img;
  in >> magic >> img.w >> img.h >> maxval;
  in.get();
  img.px.resize(size_t(img.w) * img.h);
  in.read(reinterpret_cast<char*>(img.px.data()), std::streamsize(img.px.size()));
  EXPECT_EQ(magic, "P5");
  return img;
}

// Sale times are shown in local time; the tests read them in Berlin time.
class BerlinTime {
 public:
  BerlinTime() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  ~BerlinTime() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace pw::test
