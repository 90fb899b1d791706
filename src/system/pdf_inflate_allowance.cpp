#include "system/pdf_inflate_allowance.h"

// qpdf's own smart pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFStreamFilter.hh>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pw::system {
namespace {

thread_local InflateAllowance* t_allowance = nullptr;

// Thrown into qpdf when a stream outgrows the allowance: qpdf reports a
// std::runtime_error from a decoder as a stream it could not decode and
// stops reading that stream.
struct AllowanceSpent : std::runtime_error {
  AllowanceSpent() : std::runtime_error("inflate allowance spent") {}
};

// Passes inflated bytes on while the thread's allowance lasts.
class Metered final : public Pipeline {
 public:
  explicit Metered(Pipeline* to) : Pipeline("inflate allowance", to) {}
  void write(const unsigned char* data, size_t len) override {
    if (t_allowance && !t_allowance->take(len)) throw AllowanceSpent();
    getNext()->write(data, len);
  }
  void finish() override { getNext()->finish(); }
};

// The row predictors a Flate stream may name in /DecodeParms: PNG (10 to 15;
// each row a filter-type byte, then its bytes, each predicted from its left,
// upper and upper-left neighbours) and TIFF 2 for 8-bit samples (each
// sample predicted from the one a pixel to its left). Rows grow as bytes
// arrive, so a row length that the file declares costs nothing the stream
// does not carry.
class PredictedRows final : public Pipeline {
 public:
  enum class Kind { Png, Tiff };
  PredictedRows(Pipeline* to, Kind kind, size_t row_bytes, size_t pixel_bytes)
      : Pipeline("predicted rows", to),
        kind_(kind),
        row_(row_bytes + (kind == Kind::Png ? 1 : 0)),
        first_(kind == Kind::Png ? 1 : 0),
        pixel_(pixel_bytes) {}
  void write(const unsigned char* data, size_t len) override {
    for (size_t i = 0; i < len; ++i) {
      cur_.push_back(data[i]);
      if (cur_.size() == row_) emit_row();
    }
  }
  void finish() override {
    if (cur_.size() > first_) emit_row();  // a short last row, as far as it goes
    getNext()->finish();
  }

 private:
  static int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
  }
  // a: the byte a pixel to the left, b: the one above, c: above and left.
  static int predicted(int type, int a, int b, int c) {
    switch (type) {
      case 1:
        return a;
      case 2:
        return b;
      case 3:
        return (a + b) / 2;
      case 4:
        return paeth(a, b, c);
      default:
        return 0;
    }
  }
  void emit_row() {
    const int type = kind_ == Kind::Png ? cur_[0] : 1;  // TIFF 2 predicts from the left, as PNG's Sub
    if (type > 4) throw std::runtime_error("unknown PNG filter type");
    for (size_t i = first_; i < cur_.size(); ++i) {
      const bool has_left = i >= first_ + pixel_;
      const int a = has_left ? cur_[i - pixel_] : 0;
      const int b = i < prev_.size() ? prev_[i] : 0;
      const int c = has_left && i - pixel_ < prev_.size() ? prev_[i - pixel_] : 0;
      cur_[i] = static_cast<unsigned char>(cur_[i] + predicted(type, a, b, c));
    }
    getNext()->write(cur_.data() + first_, cur_.size() - first_);
    std::swap(prev_, cur_);
    cur_.clear();
  }
  Kind kind_;
  size_t row_, first_, pixel_;
  std::vector<unsigned char> cur_, prev_;
};

// FlateDecode with its row predictors, its output metered.
class MeteredFlate final : public QPDFStreamFilter {
 public:
  bool setDecodeParms(QPDFObjectHandle parms) override {
    if (parms.isNull()) return true;
    if (!parms.isDictionary()) return false;
    for (auto [key, field] : {std::pair{"/Predictor", &predictor_}, std::pair{"/Columns", &columns_},
                              std::pair{"/Colors", &colors_}, std::pair{"/BitsPerComponent", &bits_}}) {
      if (!parms.hasKey(key)) continue;
      QPDFObjectHandle value = parms.getKey(key);
      if (!value.isInteger()) return false;
      *field = value.getIntValue();
    }
    if (predictor_ == 1) return true;
    const bool png = predictor_ >= 10 && predictor_ <= 15, tiff = predictor_ == 2 && bits_ == 8;
    const bool bits_ok = bits_ == 1 || bits_ == 2 || bits_ == 4 || bits_ == 8 || bits_ == 16;
    // Bounds that keep the row arithmetic far from overflow; real files
    // stay well inside them.
    constexpr long long kMaxColumns = 1 << 24, kMaxColors = 256;
    return (png || tiff) && bits_ok && columns_ > 0 && columns_ <= kMaxColumns && colors_ > 0 && colors_ <= kMaxColors;
  }

  Pipeline* getDecodePipeline(Pipeline* next) override {
    if (predictor_ > 1) {
      const auto bits_per_pixel = static_cast<size_t>(colors_ * bits_);
      const auto row_bytes = (static_cast<size_t>(columns_) * bits_per_pixel + 7) / 8;
      const size_t pixel_bytes = (bits_per_pixel + 7) / 8;
      const auto kind = predictor_ == 2 ? PredictedRows::Kind::Tiff : PredictedRows::Kind::Png;
      next = keep(std::make_unique<PredictedRows>(next, kind, row_bytes, pixel_bytes));
    }
    next = keep(std::make_unique<Metered>(next));
    return keep(std::make_unique<Pl_Flate>("inflate", next, Pl_Flate::a_inflate));
  }

 private:
  Pipeline* keep(std::unique_ptr<Pipeline> stage) {
    stages_.push_back(std::move(stage));
    return stages_.back().get();
  }
  long long predictor_ = 1, columns_ = 0, colors_ = 1, bits_ = 8;
  std::vector<std::unique_ptr<Pipeline>> stages_;  // qpdf keeps the filter alive while it pipes
};

// In place of LZWDecode: qpdf's LZW decoder, out of reach here, would inflate
// without a ceiling.
class NotDecoded final : public QPDFStreamFilter {
 public:
  bool setDecodeParms(QPDFObjectHandle) override { return false; }
  Pipeline* getDecodePipeline(Pipeline*) override { return nullptr; }
};

void use_metered_decoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    QPDF::registerStreamFilter("/FlateDecode", [] { return std::make_shared<MeteredFlate>(); });
    QPDF::registerStreamFilter("/LZWDecode", [] { return std::make_shared<NotDecoded>(); });
  });
}

}  // namespace

InflateAllowance::InflateAllowance(size_t bytes) : left_(bytes), outer_(t_allowance) {
  use_metered_decoders();
  t_allowance = this;
}

InflateAllowance::~InflateAllowance() { t_allowance = outer_; }

bool InflateAllowance::take(size_t bytes) {
  if (spent_ || bytes > left_) {
    spent_ = true;
    left_ = 0;
    return false;
  }
  left_ -= bytes;
  return true;
}

}  // namespace pw::system
