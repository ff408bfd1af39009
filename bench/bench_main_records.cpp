// The main window's phone records:
//   BM_PhoneListReplyToStore  a 1,000-phone "/app/instance/list" reply body (as the service sends
//                             it, "connectJson" included) parsed and read into the store, phones
//                             found again by code as on every refresh after the first
//   BM_SortMode/<mode>        the list of 1,000 codes sorted by one sort mode (merge sort over the
//                             store's records)
#include <benchmark/benchmark.h>

#include <json/json.h>

#include <string>

#include "core/data_manager.h"
#include "main_window/main_form.h"

namespace {

std::string ReplyBody(int n) {
  Json::Value data(Json::arrayValue);
  for (int i = 1; i <= n; ++i) {
    Json::Value v(Json::objectValue);
    v["id"] = Json::Int64(50000 + i);
    char code[16];
    snprintf(code, sizeof code, "AC%05d", i);
    v["instanceCode"] = code;
    v["instanceId"] = std::to_string(900000 + i);
    v["instanceName"] = "云手机-" + std::to_string((i * 7919) % 1000);
    v["groupId"] = Json::Int64(i % 20);
    v["channelCode"] = "baidu";
    v["expireSeconds"] = Json::Int64((i * 3571) % 2000000);
    v["isAuthorized"] = i % 3;
    v["strSort"] = i % 5 == 0 ? "A" : "AB";
    v["vipCode"] = "VIP";
    v["vipName"] = "标准型";
    v["deviceVersionCode"] = "A10";
    v["connectJson"] =
        R"({"controlInfoList":[{"controlIp":"10.0.0.1","controlPort":"9000","ctLine":"a","cuLine":"b","cmccLine":"c"}],)"
        R"("screenInfoList":[{"screenIp":"10.0.0.1","screenPort":"9001","ctLine":"a","cuLine":"b","cmccLine":"c"}]})";
    data.append(v);
  }
  Json::Value root(Json::objectValue);
  root["code"] = 200;
  root["msg"] = "";
  root["data"] = data;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, root);
}

void BM_PhoneListReplyToStore(benchmark::State& state) {
  const std::string body = ReplyBody(1000);
  Json::CharReaderBuilder rb;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  for (auto _ : state) {
    Json::Value root;
    std::string err;
    reader->parse(body.data(), body.data() + body.size(), &root, &err);
    DataManager::GetInstance().readPadList(root["data"], false, 1);
  }
  state.SetLabel("1,000 phones");
}
BENCHMARK(BM_PhoneListReplyToStore)->Unit(benchmark::kMillisecond);

void BM_SortMode(benchmark::State& state) {
  const std::string body = ReplyBody(1000);
  Json::Value root;
  Json::Reader().parse(body, root);
  DataManager::GetInstance().readPadList(root["data"], false, 1);
  const std::vector<std::string> codes = DataManager::GetInstance().currentPadCodes();
  for (auto _ : state) {
    std::vector<std::string> list = codes;
    MainForm::sortPadCodes(list, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_SortMode)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
