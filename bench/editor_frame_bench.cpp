// The editor's frame work without the drawing itself (recording back end): an idle frame,
// which must cost next to nothing, and a frame with one changed control among sixty.
#include "platform/graphics/igraphics_recording.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace iplug::igraphics;

namespace {

std::unique_ptr<IGraphicsRecording> MakeEditor() {
  auto g = std::make_unique<IGraphicsRecording>(664, 462, 60, 1.0);
  auto data = std::make_shared<BitmapData>();
  data->name = "box.png";
  data->pixelW = 60;
  data->pixelH = 40;
  data->rgba.assign(60 * 40 * 4, 255);
  const IBitmap bitmap(data, 2, false, 2.f);
  g->AttachControl(new IBitmapControl(0, 0, IBitmap(data, 1, false, 0.1f))); // a background
  for (int i = 0; i < 60; ++i) g->AttachControl(new IBitmapControl(10.f + (i % 10) * 60.f, 20.f + (i / 10) * 60.f, bitmap));
  g->DrawDirty();
  return g;
}

void IdleFrame(benchmark::State& state) {
  auto g = MakeEditor();
  for (auto _ : state) benchmark::DoNotOptimize(g->DrawDirty());
}
BENCHMARK(IdleFrame);

void OneChangedControl(benchmark::State& state) {
  auto g = MakeEditor();
  IControl* c = g->GetControl(30);
  double v = 0.0;
  for (auto _ : state) {
    v = v > 0.5 ? 0.0 : 1.0;
    c->SetValue(v);
    c->SetDirty(false);
    benchmark::DoNotOptimize(g->DrawDirty());
    g->ClearRecords();
  }
}
BENCHMARK(OneChangedControl);

} // namespace
