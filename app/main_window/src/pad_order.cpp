// The order of phones in the main window's list and among the open phone windows.
#include <cstdint>

#include "core/data_manager.h"
#include "main_window/main_form.h"
#include "main_window/merge_sort.h"

namespace {

// All digits of the name as one number; -1 (overflow) sorts after every other value.
bool DigitsBefore(const PadInfo& a, const PadInfo& b) {
  return static_cast<uint64_t>(a.nameDigits) < static_cast<uint64_t>(b.nameDigits);
}

}  // namespace

bool MainForm::comparePads(int mode, const PadInfo& a, const PadInfo& b) {
  switch (mode) {
    case 1:
      if (a.strSort == b.strSort) return DigitsBefore(a, b);
      return a.instanceName.compare(b.instanceName) < 0;
    case 2:
      return DigitsBefore(a, b);
    case 3:
      return a.nameNumber < b.nameNumber;
    case 4:
      return a.expireSeconds < b.expireSeconds;
    case 5:
      return a.deviceState < b.deviceState;
    default:
      // The service's sort key, greater first; the name decides between long keys.
      if (a.strSort == b.strSort) return DigitsBefore(a, b);
      if (a.strSort.size() < 2 || b.strSort.size() < 2) return a.strSort.compare(b.strSort) > 0;
      return a.instanceName.compare(b.instanceName) > 0;
  }
}

void MainForm::sortPadCodes(std::vector<std::string>& codes, int mode) {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  auto& pads = store.padMap(hold);
  static const PadInfo kNone;
  std::vector<std::pair<const PadInfo*, std::string>> rows;
  rows.reserve(codes.size());
  for (auto& code : codes) {
    auto it = pads.find(code);
    rows.emplace_back(it != pads.end() && it->second ? it->second.get() : &kNone, std::move(code));
  }
  main_window::merge_sort(rows, [mode](const auto& x, const auto& y) { return comparePads(mode, *x.first, *y.first); });
  for (size_t i = 0; i < rows.size(); ++i) codes[i] = std::move(rows[i].second);
}
