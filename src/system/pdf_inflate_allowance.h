#pragma once
// A ceiling on what qpdf inflates while the program reads a PDF's structure.
// qpdf inflates a compressed cross-reference or object stream into memory
// whole before it parses it, so a label file of a few hundred kilobytes whose
// object stream inflates to 400 MB would take that much memory, twice over,
// for one look at its page box.
#include <cstddef>

namespace pw::system {

// While one is alive, every Flate stream that qpdf decodes on the same
// thread draws its inflated bytes from it; a stream that asks for more than
// is left stops there and counts as undecodable, and the allowance is spent
// for the rest of its life. Streams coded with LZW are not decoded at all
// (no reader of ours needs them, and qpdf's LZW decoder knows no ceiling).
// The decoders are replaced for the whole process, once, by the first
// allowance; outside an allowance they inflate without a ceiling.
class InflateAllowance {
 public:
  explicit InflateAllowance(size_t bytes);
  ~InflateAllowance();
  InflateAllowance(const InflateAllowance&) = delete;
  InflateAllowance& operator=(const InflateAllowance&) = delete;

  // Whether a stream asked for more than was left.
  bool spent() const { return spent_; }
  // Takes `bytes` from what is left; false, and spent from then on, when
  // fewer are left.
  bool take(size_t bytes);

 private:
  size_t left_;
  bool spent_ = false;
  InflateAllowance* outer_;
};

}  // namespace pw::system
