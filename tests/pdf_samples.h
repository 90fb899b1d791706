#pragma once
// Small PDF files written by hand for the tests that read or print them.
#include <fmt/format.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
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

// zlib data (as a PDF's FlateDecode takes it) that inflates to `text` and
// then `spaces` spaces, written without ever holding the spaces: every
// mebibyte of them is the same piece of compressed data, since a full flush
// leaves nothing for the next piece to refer back to.
inline std::string deflated(std::string_view text, size_t spaces = 0) {
  // Raw deflate data of `in` that refers back to nothing before it.
  const auto raw = [](std::string_view in, int flush) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
  };
  const auto adler_of = [](std::string_view in) {
    return adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size()));
  };
  constexpr size_t kPiece = 1 << 20;
  const std::string piece(kPiece, ' '), rest(spaces % kPiece, ' ');
  const std::string piece_data = raw(piece, Z_FULL_FLUSH);
  const uLong piece_adler = adler_of(piece);
  std::string out = "\x78\xda" + raw(text, Z_FULL_FLUSH);  // zlib header: deflate, best compression
  uLong adler = adler_of(text);
  for (size_t n = 0; n < spaces / kPiece; ++n) {
    out += piece_data;
    adler = adler32_combine(adler, piece_adler, kPiece);
  }
  out += raw(rest, Z_FINISH);
  adler = adler32_combine(adler, adler_of(rest), static_cast<z_off_t>(rest.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

// LZW data (EarlyChange 1) that decodes to `text`: literal codes only, the
// table cleared before it outgrows nine-bit codes.
inline std::string lzw_literals(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  const auto put = [&](unsigned code) {
    bits = (bits << 9) | code;
    for (held += 9; held >= 8; held -= 8) out += char((bits >> (held - 8)) & 0xFF);
  };
  constexpr unsigned kClear = 256, kEnd = 257;
  put(kClear);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % 200 == 0) put(kClear);
    put(static_cast<unsigned char>(text[i]));
  }
  put(kEnd);
  if (held > 0) out += char((bits << (8 - held)) & 0xFF);
  return out;
}

// How the cross-reference stream of object_stream_pdf is coded: plain, or
// compressed with the row predictors PDF writers put before Flate (PNG rows
// of every filter type in turn, or TIFF's horizontal differences).
enum class XrefCoding { Plain, Flate, FlatePng, FlateTiff };

// A label whose catalog, page tree and page sit in one compressed object
// stream, found through a cross-reference stream, as PDF writers save
// today. `media_box` is written as it stands; after the three objects the
// stream holds `padding` spaces, so it inflates to that much more; a
// compressed cross-reference stream holds `xref_padding` after its rows.
// With `lzw` the object stream is coded with LZW instead of Flate.
struct ObjectStreamPdf {
  std::string media_box = "[0 0 283.465 425.197]";  // 100 × 150 mm
  size_t padding = 0;
  XrefCoding xref = XrefCoding::Plain;
  size_t xref_padding = 0;
  bool lzw = false;
};

inline std::string object_stream_pdf(const ObjectStreamPdf& sample) {
  const std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /MediaBox " + sample.media_box + " >>"};
  std::string header, body;
  for (size_t i = 0; i < objs.size(); ++i) {
    header += fmt::format("{} {} ", i + 1, body.size());
    body += objs[i] + "\n";
  }
  const std::string objstm = sample.lzw ? lzw_literals(header + body + std::string(sample.padding, ' '))
                                        : deflated(header + body, sample.padding);
  std::string out = "%PDF-1.5\n";
  const size_t objstm_at = out.size();
  out += fmt::format("4 0 obj\n<< /Type /ObjStm /N {} /First {} /Filter {} /Length {} >>\nstream\n", objs.size(),
                     header.size(), sample.lzw ? "/LZWDecode" : "/FlateDecode", objstm.size()) +
         objstm + "\nendstream\nendobj\n";
  const size_t xref_at = out.size();

  // Entries of 1 + 4 + 2 bytes: type, offset or object stream, generation or index.
  const auto entry = [](int type, size_t field, size_t index) {
    std::string row(1, char(type));
    for (int shift = 24; shift >= 0; shift -= 8) row += char((field >> shift) & 0xFF);
    row += char((index >> 8) & 0xFF);
    row += char(index & 0xFF);
    return row;
  };
  const std::vector<std::string> rows = {entry(0, 0, 65535), entry(2, 4, 0),         entry(2, 4, 1),
                                         entry(2, 4, 2),     entry(1, objstm_at, 0), entry(1, xref_at, 0)};
  constexpr size_t kRow = 7;
  std::string table, parms;
  std::string above(kRow, '\0');
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    if (sample.xref == XrefCoding::FlatePng) {
      const int type = int(r % 5);
      table += char(type);
      for (size_t i = 0; i < kRow; ++i) {
        const int a = i ? (unsigned char)row[i - 1] : 0, b = (unsigned char)above[i],
                  c = i ? (unsigned char)above[i - 1] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
        table += char((unsigned char)row[i] - predicted[type]);
      }
    } else if (sample.xref == XrefCoding::FlateTiff) {
      for (size_t i = 0; i < kRow; ++i) table += char((unsigned char)row[i] - (i ? (unsigned char)row[i - 1] : 0));
    } else {
      table += row;
    }
    above = row;
  }
  if (sample.xref == XrefCoding::FlatePng) parms = "/DecodeParms << /Predictor 12 /Columns 7 >> ";
  if (sample.xref == XrefCoding::FlateTiff) parms = "/DecodeParms << /Predictor 2 /Columns 7 >> ";
  const bool flate = sample.xref != XrefCoding::Plain;
  const std::string data = flate ? deflated(table, sample.xref_padding) : table;
  out += fmt::format("5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R {}{}/Length {} >>\nstream\n",
                     flate ? "/Filter /FlateDecode " : "", parms, data.size()) +
         data + fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", xref_at);
  return out;
}

}  // namespace pw::test
