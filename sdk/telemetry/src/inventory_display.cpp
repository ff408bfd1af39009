/*
 * Walks the connectors under sys/class/drm, builds adapters with their connected monitors, and
 * reduces the active ones to manufacturer, model and resolution. EnumDisplayAdapters composes a
 * device id from each readable EDID, and ResolveMonitorIdentity later takes that id apart again,
 * so the backslash layout is a contract between the two. The monitor's name serves only when the
 * id gives no manufacturer. The lookup tables are constant and no state is kept between calls.
 */
#include "inventory_display.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "inventory_parsers.h"

namespace telemetry {

namespace {

struct NamePair {
  const char* key;
  const char* value;
};

// Keys are in capitals because LookupPnpVendor retries with an upper-case copy of the code; a key
// with small letters would miss that retry.
const NamePair kPnpVendors[] = {
    {"LEN", "Lenovo"},       {"DEL", "Dell"},          {"SAM", "Samsung"},     {"LGD", "LG Display"},
    {"SDC", "Samsung Display"}, {"AUO", "AU Optronics"}, {"CMO", "Chi Mei"},   {"SEC", "Samsung Electronics"},
    {"CPT", "Chunghwa"},     {"HWP", "Hewlett-Packard"}, {"ACI", "ASUS"},      {"ACR", "Acer"},
    {"GSM", "LG"},           {"BNQ", "BenQ"},          {"VSC", "ViewSonic"},   {"IVM", "Iiyama"},
    {"PGS", "Philips"},      {"SNY", "Sony"},          {"NEC", "NEC"},         {"EIZ", "EIZO"},
    {"APL", "Apple"},        {"MSI", "Micro-Star"},    {"CMI", "CMI"},         {"INL", "InnoLux"},
    {"BOC", "BOE"},          {"CSO", "CSOT"},          {"HSD", "HannStar"},    {"TOS", "Toshiba"},
    {"HIT", "Hitachi"},      {"PAN", "Panasonic"},     {"MIT", "Mitsubishi"},  {"IIY", "Iiyama"},
    {"XMI", "Xiaomi"}};

// Table order decides, not the position in the name: the first entry found anywhere in the text
// wins. Matching is case-sensitive.
const NamePair kBrandWords[] = {
    {"Lenovo", "Lenovo"},   {"Dell", "Dell"},         {"Samsung", "Samsung"},     {"LG", "LG"},
    {"HP", "Hewlett-Packard"}, {"Hewlett", "Hewlett-Packard"}, {"ASUS", "ASUS"},  {"Acer", "Acer"},
    {"BenQ", "BenQ"},       {"ViewSonic", "ViewSonic"}, {"Philips", "Philips"},   {"Sony", "Sony"},
    {"NEC", "NEC"},         {"EIZO", "EIZO"},         {"Apple", "Apple"},         {"MSI", "Micro-Star"},
    {"Toshiba", "Toshiba"}, {"Sharp", "Sharp"},       {"Hitachi", "Hitachi"},     {"Panasonic", "Panasonic"},
    {"Mitsubishi", "Mitsubishi"}, {"Iiyama", "Iiyama"}};

const char* const kGenericWords[] = {"Monitor", "Display", "Screen", "LCD", "LED", "PLS", "IPS", "TN",
                                     "VA",      "OLED",    "QLED",   "HD",  "FHD", "QHD", "UHD", "4K",
                                     "8K",      "Wide",    "Ultra",  "Pro", "Plus", "Series"};

// Removes every occurrence of word, the search going on from the place of each removal.
void RemoveAll(std::string& text, const std::string& word) {
  // The word must not be empty: find would match it at pos again and again without the text
  // getting shorter.
  size_t pos = 0;
  while ((pos = text.find(word, pos)) != std::string::npos) text.erase(pos, word.size());
}

const char* FindIn(const NamePair* table, size_t count, const std::string& key) {
  for (size_t i = 0; i < count; ++i) {
    if (key == table[i].key) return table[i].value;
  }
  return nullptr;
}

}  // namespace

std::string LookupPnpVendor(const std::string& code) {
  constexpr size_t n = sizeof(kPnpVendors) / sizeof(kPnpVendors[0]);
  if (const char* v = FindIn(kPnpVendors, n, code)) return v;
  std::string upper = code;
  // The cast to unsigned char is required, as toupper is undefined for negative char values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* v = FindIn(kPnpVendors, n, upper)) return v;
  return code;
}

// An empty name leaves both outputs untouched, and a name without a known brand leaves
// manufacturer as the caller set it.
void ParseMonitorName(const std::string& name, std::string& manufacturer, std::string& model) {
  if (name.empty()) return;
  std::string copy = name;
  for (const NamePair& brand : kBrandWords) {
    if (copy.find(brand.key) == std::string::npos) continue;
    manufacturer = brand.value;
    RemoveAll(copy, brand.key);
    break;
  }
  copy = TrimText(copy);
  for (const char* word : kGenericWords) RemoveAll(copy, word);
  copy = TrimText(copy);
  // When fewer than three characters remain, the full name is the better model: "LCD24" is cut
  // down to "24", so the model becomes "LCD24".
  model = copy.size() < 3 ? name : copy;
}

void ResolveMonitorIdentity(const std::string& deviceId, const std::string& name, std::string& manufacturer,
                            std::string& model) {
  manufacturer.clear();
  model.clear();
  std::string hardwareId;
  size_t first = deviceId.find('\\');
  // The hardware id is the part between the first two backslashes; with only one backslash it
  // stays empty and the name is used.
  if (first != std::string::npos) {
    size_t second = deviceId.find('\\', first + 1);
    if (second != std::string::npos) hardwareId = deviceId.substr(first + 1, second - first - 1);
  }
  // From "MONITOR\ABC1234\HDMI-A-1\0000" the code is "ABC" and the model "1234". An id of exactly
  // three characters serves as both. Unknown codes come back as they are, so a hardware id of this
  // length always yields a manufacturer.
  if (hardwareId.size() >= 3) {
    manufacturer = LookupPnpVendor(hardwareId.substr(0, 3));
    model = hardwareId.size() > 3 ? hardwareId.substr(3) : hardwareId;
  }
  if (manufacturer.empty() && !name.empty()) ParseMonitorName(name, manufacturer, model);
  if (model.empty() && !name.empty()) model = name;
}

std::vector<DisplayAdapterEntry> EnumDisplayAdapters(const CSysTree& tree) {
  std::vector<DisplayAdapterEntry> adapters;
  const std::vector<std::string> names = tree.List("sys/class/drm");
  for (const std::string& card : names) {
    // Keeps "card0" and drops connectors such as "card0-HDMI-A-1" as well as names like
    // "renderD128"; the inner loop goes through the same list again for the connectors.
    if (card.size() <= 4 || card.compare(0, 4, "card") != 0 ||
        card.find_first_not_of("0123456789", 4) != std::string::npos) {
      continue;
    }
    DisplayAdapterEntry adapter;
    adapter.deviceName = card;
    // The dash matters: without it "card1" would also claim the connectors of "card10".
    const std::string prefix = card + "-";
    int index = 0;
    for (const std::string& connector : names) {
      if (connector.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string base = "sys/class/drm/" + connector + "/";
      std::string status;
      // Skipped connectors do not advance index, so it numbers only the connected monitors of this
      // adapter, starting at 0.
      if (!tree.ReadLine(base + "status", status) || status != "connected") continue;
      MonitorEntry m;
      std::string enabled;
      m.active = tree.ReadLine(base + "enabled", enabled) && enabled == "enabled";
      std::vector<uint8_t> edid;
      EdidIdentity id;
      // Without a usable EDID the monitor is still listed with its state and mode, but with an
      // empty id and name, so its manufacturer and model end up empty too.
      if (tree.ReadBytes(base + "edid", edid, 64 * 1024) && ParseEdid(edid, id)) {
        std::string hardwareId = EdidHardwareId(id);
        if (!hardwareId.empty()) {
          char tail[16];
          std::snprintf(tail, sizeof(tail), "\\%04d", index);
          // For "card0-HDMI-A-1" with hardware id "ABC1234" at index 0 this gives
          // "MONITOR\ABC1234\HDMI-A-1\0000".
          m.deviceId = "MONITOR\\" + hardwareId + "\\" + connector.substr(prefix.size()) + tail;
        }
        m.deviceString = id.monitorName;
      }
      // The kernel lists the mode in use (the preferred one) first.
      std::string modes;
      if (tree.ReadLine(base + "modes", modes)) ParseModeText(modes, m.mode.width, m.mode.height);
      adapter.monitors.push_back(std::move(m));
      ++index;
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

void FillDisplayInfo(const std::vector<DisplayAdapterEntry>& adapters, DisplayInfo& info) {
  // Resetting first lets a caller reuse info. Each active monitor then adds one entry to all three
  // lists, empty texts included, so equal positions belong to the same monitor.
  info = DisplayInfo();
  for (const DisplayAdapterEntry& adapter : adapters) {
    for (const MonitorEntry& m : adapter.monitors) {
      if (!m.active) continue;
      std::string manufacturer, model;
      ResolveMonitorIdentity(m.deviceId, m.deviceString, manufacturer, model);
      info.manufacturers.push_back(std::move(manufacturer));
      info.models.push_back(std::move(model));
      info.resolutions.push_back(m.mode);
    }
  }
}

void GetDisplayInfo(const CSysTree& tree, DisplayInfo& info) { FillDisplayInfo(EnumDisplayAdapters(tree), info); }

void GetDisplayInfo(DisplayInfo& info) { GetDisplayInfo(CSysTree("/"), info); }

}  // namespace telemetry
