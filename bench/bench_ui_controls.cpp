// Rich controls on the headless backend: one scroll step (one row) of a 10,000-row virtual list,
// laid out and repainted; one key typed into a multi-line text field of 1,000 lines, repainted; an
// auto-sized label's new text in a window that also holds a 1,000-row list; 1,000 text estimates;
// a phone picture (198 x 352) into its tile, and 32 such tiles taking a new picture each frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/picture_cache.h"
#include "ui/render_context.h"
#include "ui/rich_edit.h"
#include "ui/window.h"
#include "ui_bench_kit.h"

namespace {

using ui_bench::StartKit;

class Rows : public ui::VirtualListInterface {
 public:
  ui::Control* CreateElement() override {
    auto* row = new ui::ListContainerElement();
    row->SetFixedHeight(32);
    row->SetAttribute(L"textpadding", L"12,0,0,0");
    return row;
  }
  void FillElement(ui::Control* control, int index) override {
    static_cast<ui::ListContainerElement*>(control)->SetText(L"云手机 Phone " + std::to_wstring(index) +
                                                             L" · 在线 online");
  }
  int GetElementCount() override { return 10000; }
};

void BM_VirtualListScrollStep(benchmark::State& state) {
  StartKit();
  auto* w = new ui::Window();
  w->Create(nullptr, L"bench", 0, 0, false, ui::UiRect(0, 0, 400, 640));
  auto* list = new ui::VirtualListBox();
  list->SetBkColor(0xFFFFFFFF);
  list->SetElementHeight(32);
  list->EnableScrollBar(true);
  Rows rows;
  w->AttachDialog(list);
  list->SetDataProvider(&rows);
  w->Paint();
  int y = 0;
  for (auto _ : state) {
    y = (y + 32) % (10000 * 32 - 640);
    list->SetScrollPosY(y);
    w->Paint();
  }
  state.counters["rows_alive"] = list->GetCount();
  list->SetDataProvider(nullptr);
  w->Destroy();
}
BENCHMARK(BM_VirtualListScrollStep)->Unit(benchmark::kMillisecond);

void BM_RichEditTypeKey(benchmark::State& state) {
  StartKit();
  auto* w = new ui::Window();
  w->Create(nullptr, L"bench", 0, 0, false, ui::UiRect(0, 0, 600, 400));
  auto* edit = new ui::RichEdit();
  edit->SetMultiLine(true);
  edit->SetVScrollBar(true);
  edit->SetBkColor(0xFFFFFFFF);
  auto* root = new ui::Box();
  root->Add(edit);
  w->AttachDialog(root);
  std::wstring text;
  for (int i = 0; i < 1000; ++i) text += L"第 " + std::to_wstring(i) + L" 行 line of the log, some words\n";
  edit->SetText(text);
  w->Paint();
  edit->SetFocus();
  edit->SetSel(edit->GetTextLength() / 2, edit->GetTextLength() / 2);
  int n = 0;
  for (auto _ : state) {
    // Type a letter, and every tenth key take the ten back so the text keeps its size.
    if (++n % 11 == 0) {
      for (int k = 0; k < 10; ++k) ui::headless::KeyPress(w->GetHWND(), VK_BACK, L'\b');
    } else {
      ui::headless::KeyPress(w->GetHWND(), 'A', L'a');
    }
    w->Paint();
  }
  w->Destroy();
}
BENCHMARK(BM_RichEditTypeKey)->Unit(benchmark::kMillisecond);

// A header with an auto-sized label over a list of 1,000 rows (each a row box with a label): the
// label takes a new text, and the window lays out and repaints what that changed.
void BM_AutoLabelTextBeside1000RowList(benchmark::State& state) {
  StartKit();
  auto* w = new ui::Window();
  w->Create(nullptr, L"bench", 0, 0, false, ui::UiRect(0, 0, 600, 800));
  auto* root = new ui::VBox();
  root->SetBkColor(0xFFFFFFFF);
  auto* header = new ui::HBox();
  header->SetFixedHeight(36);
  auto* label = new ui::Label();
  label->SetFixedWidth(ui::DUI_LENGTH_AUTO);
  label->SetText(L"在线 0 台");
  header->Add(label);
  header->Add(new ui::Control());
  root->Add(header);
  auto* list = new ui::ListBox();
  list->EnableScrollBar(true);
  for (int i = 0; i < 1000; ++i) {
    auto* row = new ui::ListContainerElement();
    row->SetFixedHeight(32);
    row->SetText(L"云手机 Phone " + std::to_wstring(i) + L" · 在线 online");
    list->Add(row);
  }
  root->Add(list);
  w->AttachDialog(root);
  w->Paint();
  int n = 0;
  for (auto _ : state) {
    label->SetText(L"在线 " + std::to_wstring(++n % 1000) + L" 台");
    w->Paint();
  }
  state.counters["boxes_laid_out"] = static_cast<double>(w->GetLastArrangedBoxes().size());
  w->Destroy();
}
BENCHMARK(BM_AutoLabelTextBeside1000RowList)->Unit(benchmark::kMicrosecond);

// 1,000 auto-sized labels of different texts measured (a layout pass's estimates).
void BM_TextEstimates1000(benchmark::State& state) {
  StartKit();
  std::vector<std::unique_ptr<ui::Label>> labels;
  for (int i = 0; i < 1000; ++i) {
    auto label = std::make_unique<ui::Label>();
    label->SetFixedWidth(ui::DUI_LENGTH_AUTO);
    label->SetText(L"设备 Phone " + std::to_wstring(i));
    labels.push_back(std::move(label));
  }
  for (auto _ : state) {
    int64_t sum = 0;
    for (auto& l : labels) sum += l->EstimateSize(ui::UiSize{400, 32}).cx;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_TextEstimates1000)->Unit(benchmark::kMillisecond);

// A tile that shows a phone's picture: opaque ARGB rows, drawn through the tile's picture cache
// (scaled once per new picture when the picture is larger than the tile).
class PictureTile : public ui::Control {
 public:
  PictureTile(int w, int h) : w_(w), h_(h), pixels_(static_cast<size_t>(w) * h) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) pixels_[y * w_ + x] = 0xFF000000u | ((x & 0xFF) << 16) | ((y & 0xFF) << 4);
  }
  // A new picture: one band of rows changes, as a frame of a phone's screen does.
  void NewPicture(int n) {
    int y0 = (n * 8) % h_;
    for (int y = y0; y < std::min(h_, y0 + 8); ++y)
      for (int x = 0; x < w_; ++x) pixels_[y * w_ + x] ^= 0x00FFFFFFu;
    ++serial_;
    Invalidate();
  }
  void PaintBkImage(ui::RenderContext* render) override {
    cache_.Draw(render, pixels_.data(), w_, h_, w_ * 4, GetPos(), false, serial_);
  }
  static constexpr int kTileW = 198, kTileH = 352;

 private:
  int w_, h_;
  std::vector<uint32_t> pixels_;
  uint64_t serial_ = 1;
  ui::PictureCache cache_;
};

// `count` tiles of 198 x 352 in a grid of 8 columns, showing pictures of w x h; each frame every
// tile takes a new picture and the window repaints.
void RunPictureTiles(benchmark::State& state, int count, int w, int h) {
  StartKit();
  int cols = std::min(count, 8), rows = (count + cols - 1) / cols;
  auto* win = new ui::Window();
  win->Create(nullptr, L"bench", 0, 0, false,
              ui::UiRect(0, 0, cols * PictureTile::kTileW, rows * PictureTile::kTileH));
  auto* grid = new ui::TileBox();
  grid->SetAttribute(L"itemsize", std::to_wstring(PictureTile::kTileW) + L"," + std::to_wstring(PictureTile::kTileH));
  std::vector<PictureTile*> tiles;
  for (int i = 0; i < count; ++i) {
    tiles.push_back(new PictureTile(w, h));
    grid->Add(tiles.back());
  }
  win->AttachDialog(grid);
  win->Paint();
  int n = 0;
  for (auto _ : state) {
    ++n;
    for (PictureTile* t : tiles) t->NewPicture(n);
    win->Paint();
  }
  win->Destroy();
}

// A 198 x 352 picture into its tile of that size.
void BM_PictureIntoItsTile(benchmark::State& state) { RunPictureTiles(state, 1, 198, 352); }
BENCHMARK(BM_PictureIntoItsTile)->Unit(benchmark::kMicrosecond);

// A phone's full 720 x 1280 picture into a 198 x 352 tile (scaled once per picture).
void BM_LargePictureIntoTile(benchmark::State& state) { RunPictureTiles(state, 1, 720, 1280); }
BENCHMARK(BM_LargePictureIntoTile)->Unit(benchmark::kMicrosecond);

void BM_32TilesNewPictures(benchmark::State& state) { RunPictureTiles(state, 32, 198, 352); }
BENCHMARK(BM_32TilesNewPictures)->Unit(benchmark::kMillisecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_AutoLabelTextBeside1000RowList", "time", "0.5 ms");
BENCH_TARGET("BM_TextEstimates1000", "time", "1 ms");
BENCH_TARGET("BM_PictureIntoItsTile", "time", "0.3 ms");
BENCH_TARGET("BM_32TilesNewPictures", "time", "4 ms");

BENCH_FIGURES_MAIN()
