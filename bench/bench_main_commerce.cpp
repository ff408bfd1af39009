// The main window's commerce steps against the in-process sim (the client API over HTTPS), the real
// main window on the headless kit with the client's theme; each figure is the median of its runs,
// with the largest beside it ("max_ms"), timed on the UI thread:
//   BM_Reboot450            450 ticked phones of kinds 4 and 8: from the confirmation's call to the
//                           sim's three replies handled and the 450 tiles' status texts set
//   BM_CatalogueToPage      a catalogue reply (4 families, 60 packages) read into the store, the shop
//                           page built from it and painted
//   BM_QuantityKeystroke    one digit typed into the quantity box (focused, as the keyboard
//                           types) to its tier chosen, the total rewritten and the page painted
//   BM_PayClickToCode       the pay button to the order's payment code shown and painted (the order
//                           made at the sim on loopback)
//   BM_PresaleConfirmToCode the pre-sale box's order page: 确认支付 clicked to the main window's
//                           payment code painted ("encode_ms": the code's picture encoded alone)
//   BM_ActivationResults200 200 activation results listed and painted
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <filesystem>

#include "bench_figures.h"
#include "core/data_manager.h"
#include "core/process_utils.h"
#include "core/static_tables.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "http_client/http_client.h"
#include "main_test_env.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"
#include "process_use.h"
#include "shop/preorder_box.h"
#include "shop/shop_openers.h"
#include "sim/app_presale.h"
#include "sim/test_ca.h"
#include "ui/button.h"
#include "ui/headless.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

namespace {

using namespace bench_use;

double NowMs() { return SteadyNs() / 1e6; }

core_test::CoreEnv* g_env = nullptr;
sim::AppFace& Face() { return g_env->face(); }

// The real main window without streams or hub listener; the catalogue's replies counted.
class BenchForm : public main_test::QuietMainForm {
 public:
  BenchForm() : QuietMainForm(false, false) {
    orderPollMs = 600000;
    rebootTextMs = 600000;
    restartCheckMs = 600000;
  }
  void reqVipPackageList() override {
    ++catalogueRequests;
    MainForm::reqVipPackageList();
  }
  void refreshPackagePage() override {
    ++catalogueReplies;
    MainForm::refreshPackagePage();
  }
  bool catalogueSettled() const { return catalogueReplies >= catalogueRequests && !IsLoadingVisible(); }
  int catalogueRequests = 0, catalogueReplies = 0;
};

BenchForm* OpenForm() {
  BenchForm* f = main_test::OpenCountingMain<BenchForm>();
  if (f) ui::headless::Flush(f->GetHWND());
  return f;
}

void CloseForm(BenchForm* f) { main_test::CloseAndClear(f); }

int SubPage(MainForm* f) {
  auto* tabs = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_pay"));
  return tabs ? tabs->GetCurSel() : -1;
}

// Waits until the window shows the payment code of an order other than `before`, painted.
bool PayCodeShown(MainForm* f, const std::string& before) {
  if (!kit_test::PumpUntil([&] { return f->orderNo != before && SubPage(f) == 2 && !f->payQrPath.empty(); }, 20000))
    return false;
  ui::headless::Flush(f->GetHWND());
  return true;
}

void Report(benchmark::State& state, std::vector<double> ms, double scale = 1) {
  if (ms.empty()) {
    state.SkipWithError("no run finished");
    return;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2] * scale;
  state.counters["max_ms"] = ms.back() * scale;
  state.counters["runs"] = static_cast<double>(ms.size());
}

// ---- catalogue ----

std::string Package(int id, double sale, const char* tiers) {
  char text[512];
  snprintf(text, sizeof text,
           R"({"id":%d,"packageType":1,"packageName":"套餐%d","originPrice":%.2f,"salePrice":%.2f,"avgPrice":1.5,)"
           R"("promotionType":0,"promotionName":"","promotionDescription":"","minCount":1,"batchPackageList":[%s]})",
           id, id, sale + 10, sale, tiers);
  return text;
}

// Four families of three vendors with five packages each; every family's first package has tiers.
std::string Catalogue() {
  const char* tiers = R"({"id":1,"minCount":1,"maxCount":5,"salePrice":9},)"
                      R"({"id":2,"minCount":5,"maxCount":20,"salePrice":8},)"
                      R"({"id":3,"minCount":20,"maxCount":100,"salePrice":7})";
  const char* families[] = {"VIPA", "VIPB", "VIPC", "VIPD"};
  const char* vendors[] = {"baidu", "intelligent", "huawei"};
  std::string out = "[";
  int id = 100;
  for (int f = 0; f < 4; ++f) {
    out += std::string(f ? "," : "") + R"({"vipCode":")" + families[f] + R"(","vipName":"型)" + std::to_string(f) +
           R"(","productVersionVos":[)";
    for (int v = 0; v < 3; ++v) {
      std::string packages;
      for (int p = 0; p < 5; ++p)
        packages += (p ? "," : "") + Package(++id, 10.0 + p, p == 0 ? tiers : "");
      out += std::string(v ? "," : "") + R"({"supplier":")" + vendors[v] + R"(","alias":"V)" + std::to_string(v) +
             R"(","systemVersion":[{"deviceVersionCode":"10","deviceVersionName":"安卓10","saleStatus":"0",)"
             R"("packageList":[)" + packages + "]}]}";
    }
    out += "]}";
  }
  return out + "]";
}

// The shop page open with the catalogue built.
bool OpenShop(BenchForm* f) {
  f->switchPage(1, 0);
  return kit_test::PumpUntil([f] { return f->catalogueRequests > 0 && f->catalogueSettled() && !f->payInfoList.empty(); },
                             60000);
}

void BM_CatalogueToPage(benchmark::State& state) {
  Face().Shop().SetCatalogue(Catalogue());
  BenchForm* f = OpenForm();
  if (!f || !OpenShop(f)) {
    state.SkipWithError("no shop page");
    CloseForm(f);
    return;
  }
  Json::Value data;
  Json::Reader().parse(Catalogue(), data);
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const double t0 = NowMs();
      DataManager::GetInstance().readVipPackageList(data);
      f->refreshPackagePage();
      ui::headless::Flush(f->GetHWND());
      ms.push_back(NowMs() - t0);
      kit_test::Pump();
    }
  }
  Report(state, ms);
  CloseForm(f);
}
BENCHMARK(BM_CatalogueToPage)->Iterations(1)->Unit(benchmark::kMillisecond);


void BM_PayClickToCode(benchmark::State& state) {
  Face().Shop().SetCatalogue(Catalogue());
  Face().Shop().PayAfterPolls(0);
  BenchForm* f = OpenForm();
  if (!f || !OpenShop(f)) {
    state.SkipWithError("no shop page");
    CloseForm(f);
    return;
  }
  ui::headless::Flush(f->GetHWND());
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const std::string before = f->orderNo;
      const double t0 = NowMs();
      f->onPayClicked();
      if (!PayCodeShown(f, before)) {
        state.SkipWithError("no payment code");
        break;
      }
      ms.push_back(NowMs() - t0);
      if (auto* tabs = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_pay"))) tabs->SelectItem(0);
      kit_test::Pump();
    }
  }
  Report(state, ms);
  CloseForm(f);
}
BENCHMARK(BM_PayClickToCode)->Iterations(1)->Unit(benchmark::kMillisecond);

// A click at a control's centre on the window's last painted layout, as the pointer gives it.
void ClickOn(ui::Window* w, ui::Control* c) {
  ui::headless::Flush(w->GetHWND());
  const ui::UiRect& r = c->GetPos();
  ui::headless::Click(w->GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void BM_QuantityKeystroke(benchmark::State& state) {
  Face().Shop().SetCatalogue(Catalogue());
  BenchForm* f = OpenForm();
  auto* edit = f ? dynamic_cast<ui::RichEdit*>(f->FindControl(L"label_total")) : nullptr;
  auto* tiers = f ? dynamic_cast<ui::Box*>(f->FindControl(L"tile_tier_price")) : nullptr;
  // The first family's first package has three tiers: 1-5, 5-20 and 20-100.
  if (!f || !edit || !tiers || !OpenShop(f) || f->payIndex != 0 || tiers->GetCount() != 3) {
    state.SkipWithError("no package with tiers chosen");
    CloseForm(f);
    return;
  }
  // The box takes the keys once it has the focus, as after a click into it.
  ClickOn(f, edit);
  kit_test::Pump();
  std::vector<double> ms;
  struct Key {
    const wchar_t* before;
    wchar_t typed;
    int count, tier;
  };
  const Key keys[] = {{L"1", L'2', 12, 1}, {L"2", L'5', 25, 2}};
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) {
      const Key& k = keys[i % 2];
      edit->SetText(k.before);  // no event: the box reacts to the key below
      ui::headless::Flush(f->GetHWND());
      kit_test::Pump();
      const double t0 = NowMs();
      ui::headless::TypeText(f->GetHWND(), std::wstring(1, k.typed));
      ui::headless::Flush(f->GetHWND());
      ms.push_back(NowMs() - t0);
      if (f->buyCount != k.count || f->tierIndex != k.tier) {
        state.SkipWithError("the key did not change the quantity and its tier");
        break;
      }
    }
  }
  Report(state, ms);
  CloseForm(f);
}
BENCHMARK(BM_QuantityKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PresaleConfirmToCode(benchmark::State& state) {
  set_device_tier_codes({sim::AppPresale::kTierCodes[0], sim::AppPresale::kTierCodes[1],
                         sim::AppPresale::kTierCodes[2], sim::AppPresale::kTierCodes[3]});
  Face().Shop().Presale().SetCanReserve(true);
  Face().Shop().PayAfterPolls(0);
  BenchForm* f = OpenForm();
  shop::PreorderBox* box = nullptr;
  if (f) {
    ::SendMessage(f->GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, 0);
    kit_test::PumpUntil([&] {
      box = shop::PreorderBox::Find(f->GetRoot());
      return box && box->IsVisible() && box->packageRows()->GetCount() > 0;
    }, 20000);
  }
  if (!box || !box->IsVisible() || box->packageRows()->GetCount() == 0) {
    state.SkipWithError("no pre-sale rows");
    CloseForm(f);
    set_device_tier_codes({"VIPA", "VIPB", "VIPC", "VIPD"});
    return;
  }
  std::vector<double> ms, encode, encodeCpu;
  const std::string scratch =
      (std::filesystem::temp_directory_path() / ("bench-presale-code-" + std::to_string(getpid()) + ".bmp")).string();
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      // The box again (the confirmation hid it), its rows reloaded, then its first deposit row's
      // order page.
      const uint64_t parsed = box->parsedReplies();
      ::SendMessage(f->GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, 0);
      if (!kit_test::PumpUntil([box, parsed] { return box->IsVisible() && box->parsedReplies() > parsed; }, 20000)) {
        state.SkipWithError("the box's rows did not reload");
        break;
      }
      if (box->orderPage() && box->orderPage()->IsVisible())
        ClickOn(f, box->orderPage()->FindSubControl(L"btn_close_pay_deposit"));
      kit_test::Pump();
      auto* row = dynamic_cast<ui::Box*>(box->packageRows()->GetItemAt(0));
      ClickOn(f, row->FindSubControl(L"btn_pay_deposit"));
      ui::Control* pay = box->orderPage() ? box->orderPage()->FindSubControl(L"btn_pay_qrzf") : nullptr;
      if (!pay || !kit_test::PumpUntil([box, pay] { return box->orderPage()->IsVisible() && pay->IsEnabled(); }, 20000)) {
        state.SkipWithError("the deposit row opened no order page");
        break;
      }
      ui::headless::Flush(f->GetHWND());
      kit_test::Pump();
      const std::string before = f->orderNo;
      const double t0 = NowMs();
      ClickOn(f, pay);
      if (!PayCodeShown(f, before)) {
        state.SkipWithError("no payment code");
        break;
      }
      ms.push_back(NowMs() - t0);
      // The same order's code encoded on its own: the encoding's share of the above.
      const double e0 = NowMs(), c0 = CallingThreadCpu();
      // A file of its own, as the window writes one per order (rewriting one file costs more).
      const std::string file = scratch + std::to_string(i);
      save_qrcode_bmp(f->payCodeUrl, file, true);
      encodeCpu.push_back((CallingThreadCpu() - c0) * 1e3);
      encode.push_back(NowMs() - e0);
      unlink(file.c_str());
      f->orderPollFlag.Cancel();
      kit_test::Pump();
    }
  }
  Report(state, ms);
  if (!encode.empty()) {
    std::sort(encode.begin(), encode.end());
    std::sort(encodeCpu.begin(), encodeCpu.end());
    state.counters["encode_ms"] = encode[encode.size() / 2];
    state.counters["encode_cpu_ms"] = encodeCpu[encodeCpu.size() / 2];
  }
  CloseForm(f);
  set_device_tier_codes({"VIPA", "VIPB", "VIPC", "VIPD"});
}
BENCHMARK(BM_PresaleConfirmToCode)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ActivationResults200(benchmark::State& state) {
  BenchForm* f = OpenForm();
  if (!f) {
    state.SkipWithError("no window");
    return;
  }
  f->switchPage(1, 2);
  kit_test::PumpFor(200);
  Json::Value reply(Json::objectValue);
  Json::Value& data = reply["data"];
  data["successNum"] = 100;
  data["failNum"] = 100;
  for (int i = 0; i < 200; ++i) {
    Json::Value e(Json::objectValue);
    e["activationCode"] = "CODE" + std::to_string(10000 + i);
    e["instancesName"] = "云手机" + std::to_string(i + 1);
    e["activateStatus"] = i % 2;
    data["useActivationCodes"].append(e);
  }
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      // The list keeps the rows of an earlier result (filled, never emptied): each run starts empty.
      f->activeResults.clear();
      if (f->activeResultList) f->activeResultList->RemoveAll();
      kit_test::Pump();
      const double t0 = NowMs();
      f->activationResultStep(reply);
      ui::headless::Flush(f->GetHWND());
      ms.push_back(NowMs() - t0);
      if (!f->activeResultList || f->activeResultList->GetCount() != 200) {
        state.SkipWithError("the results were not listed");
        break;
      }
      kit_test::Pump();
    }
  }
  Report(state, ms);
  CloseForm(f);
}
BENCHMARK(BM_ActivationResults200)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- reboot ----

void BM_Reboot450(benchmark::State& state) {
  auto phones = sim::AppFace::MakePhones(450, "127.0.0.1", 1);
  for (size_t i = 0; i < phones.size(); ++i) {
    phones[i].kind = i % 2 ? 8 : 4;
    phones[i].groupId = 11;
  }
  Face().SetPhones(phones);
  Face().SetGroups({{11, "工作组"}});
  BenchForm* f = OpenForm();
  auto& store = DataManager::GetInstance();
  bool ready = f != nullptr;
  if (ready) {
    f->reqDeviceList(0, false);
    ready = kit_test::PumpUntil([&] { return store.currentPadCodes().size() == 450 && f->gridReady && !f->IsLoadingVisible(); },
                                120000);
    if (auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_main_search"))) edit->SetText(L"");
    f->SearchDevices();
    ready = ready && kit_test::PumpUntil([&] { return !f->layoutRunning && !f->IsLoadingVisible(); }, 120000);
  }
  std::vector<std::shared_ptr<PadControl>> sessions;
  for (const auto& p : phones)
    if (auto s = store.findSession(p.instanceCode)) sessions.push_back(s);
  if (!ready || sessions.size() != 450) {
    state.SkipWithError("the 450 phones were not previewed");
    CloseForm(f);
    return;
  }
  {
    auto hold = store.lock();
    for (auto& [code, pad] : store.padMap(hold))
      if (pad) pad->listTicked = true;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      for (auto& s : sessions) s->setStatusText(false, std::wstring());
      kit_test::PumpFor(100);
      const size_t asked = Face().Received("/api/app/command/reboot").size();
      const double t0 = NowMs();
      f->BatchRebootOrReset(std::string(), false);
      const bool done = kit_test::PumpUntil(
          [&] {
            for (auto& s : sessions)
              if (!s->hasStatusText()) return false;
            return true;
          },
          20000);
      const double t1 = NowMs();
      if (!done || Face().Received("/api/app/command/reboot").size() != asked + 3) {
        state.SkipWithError("the reboot did not go through");
        break;
      }
      ms.push_back(t1 - t0);
      f->restartCheckFlag.Cancel();
    }
  }
  Report(state, ms);
  CloseForm(f);
}
BENCHMARK(BM_Reboot450)->Iterations(1)->Unit(benchmark::kMillisecond);


}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_Reboot450", "median_ms", "100 ms");
BENCH_TARGET("BM_CatalogueToPage", "median_ms", "30 ms");
BENCH_TARGET("BM_PayClickToCode", "median_ms", "150 ms");
BENCH_TARGET("BM_QuantityKeystroke", "median_ms", "2 ms");
BENCH_TARGET("BM_PresaleConfirmToCode", "median_ms", "150 ms");
BENCH_TARGET("BM_PresaleConfirmToCode", "encode_ms", "2 ms");
BENCH_TARGET("BM_ActivationResults200", "median_ms", "30 ms");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  core_test::CoreEnv env(true);
  env.SetUp();
  g_env = &env;
  set_vip_tier_names({L"入门型", L"标准型", L"高级型", L"旗舰型"});
  set_device_tier_codes({"VIPA", "VIPB", "VIPC", "VIPD"});
  http_client::SetTlsCaFile(sim::TestCa::Shared()->CaFile().c_str());
  NameClientThreads("CommerceBenchUi");
  account_test::RunClient([] {
    main_test::SignedIn();
    shop::register_shop_parts();
    bench_fig::RunSpecified();
  });
  env.TearDown();
  return 0;
}
