// Sale labels with a long German title and a long user name: building one
// label as a finished PDF (all three layouts) and as a ZPL program. Baseline
// in the same run: a PDF with the same fonts and a single line of text, i.e.
// what any document costs before the layout.
#include <benchmark/benchmark.h>

#include "../tests/label_samples.h"
#include "printing/label.h"
#include "printing/zpl.h"

namespace {

using namespace pw::printing;

void SaleLabelPdf(benchmark::State& state, float w, float h) {
  const LabelRecord record = samples::long_texts();
  for (auto _ : state) {
    auto doc = render_item_label_pdf(record, w, h);
    if (!doc) {
      state.SkipWithError(doc.error().text().c_str());
      return;
    }
    auto bytes = finish_pdf(*doc);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK_CAPTURE(SaleLabelPdf, large_101_6x152_4, 101.6f, 152.4f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SaleLabelPdf, compact_57x40, 57.0f, 40.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SaleLabelPdf, narrow_29x62, 29.0f, 62.0f)->Unit(benchmark::kMillisecond);

void PdfBaselineOneLine(benchmark::State& state) {
  for (auto _ : state) {
    PdfDoc doc = new_pdf_document("Verkaufsetikett", 101.6, 152.4, "Etikett");
    auto fonts = add_pdf_fonts(doc);
    if (!fonts) {
      state.SkipWithError(fonts.error().text().c_str());
      return;
    }
    pdf_use_text(doc.layer(), "Original Steiff Teddybär", 16, 6, 100, fonts->semibold);
    auto bytes = finish_pdf(doc);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(PdfBaselineOneLine)->Unit(benchmark::kMillisecond);

void SaleLabelZpl(benchmark::State& state) {
  const LabelRecord record = samples::long_texts();
  for (auto _ : state) {
    auto program = build_label_zpl(record, 101.6f, 152.4f);
    benchmark::DoNotOptimize(program);
  }
}
BENCHMARK(SaleLabelZpl)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
