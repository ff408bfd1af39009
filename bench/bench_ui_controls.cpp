// Rich controls on the headless backend: one scroll step (one row) of a 10,000-row virtual list,
// laid out and repainted; one key typed into a multi-line text field of 1,000 lines, repainted.

#include <benchmark/benchmark.h>

#include <string>

#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/list_box.h"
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

}  // namespace

BENCHMARK_MAIN();
