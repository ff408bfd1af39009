#include "batch/proxy_rules.h"

#include <minizip/unzip.h>
#include <tinyxml2.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/text_reader.h"
#include "core/utils.h"

namespace batch {

namespace {

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return Json::writeString(w, v);
}

std::string Text(const Json::Value& v) { return v.isString() ? v.asString() : v.isNumeric() ? v.asString() : ""; }

// A number or its decimal text; 0 (no id, no count) for anything out of the range of int32.
int32_t IntOf(const Json::Value& v) { return json_fields::ToStrtol(v); }

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string proxy_key(const std::string& address, const std::string& port) { return address + ":" + port; }

bool proxy_address_ok(const std::string& address) {
  return is_ipv4_address(address.c_str()) || is_valid_host_name(address);
}

bool proxy_port_ok(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  const long v = strtol(port.c_str(), nullptr, 10);
  return v >= 1 && v <= 65535;
}

bool proxy_credential_ok(const std::string& text) {
  if (text.empty()) return true;
  if (text.front() == '-') return false;
  static const std::string kMarks = "-._@+=~";
  for (unsigned char c : text)
    if (!(c < 128 && isalnum(c)) && kMarks.find(static_cast<char>(c)) == std::string::npos) return false;
  return true;
}

std::string check_proxy(const ProxyIpInfo& p) {
  if (p.ipAddress.empty()) return kAddressEmptyText;
  if (p.serverPort.empty()) return kPortEmptyText;
  if (!proxy_address_ok(p.ipAddress)) return kAddressInvalidText;
  if (!proxy_port_ok(p.serverPort)) return kPortInvalidText;
  if (!proxy_credential_ok(p.account) || !proxy_credential_ok(p.password)) return kCredentialInvalidText;
  return {};
}

std::unique_ptr<CheckedProxy> CheckedProxy::From(const ProxyIpInfo& proxy) {
  if (!check_proxy(proxy).empty()) return nullptr;
  return std::unique_ptr<CheckedProxy>(new CheckedProxy(proxy));
}

std::string add_proxies_body(const std::vector<ProxyIpInfo>& records, int64_t userId) {
  Json::Value list(Json::arrayValue);
  for (const auto& r : records) {
    Json::Value o(Json::objectValue);
    if (r.id != -1) o["id"] = r.id;
    o["userId"] = Json::Int64(userId);
    o["serverName"] = r.serverName;
    o["ipAddress"] = r.ipAddress;
    o["serverPort"] = r.serverPort;
    o["account"] = r.account;
    o["password"] = r.password;
    list.append(o);
  }
  return Compact(list);
}

std::string delete_proxies_body(const std::vector<int32_t>& ids) {
  Json::Value list(Json::arrayValue);
  for (int32_t id : ids) list.append(id);
  return Compact(list);
}

std::string proxy_resolver() {
  const std::string configured =
      ConfigManager::GetInstance().programProfile().GetString("CONFIG", "PROXY_DNS", "8.8.8.8");
  return is_ipv4_address(configured.c_str()) ? configured : "8.8.8.8";
}

std::string bind_body(const PadProxyInfo& phone, const ProxyIpInfo& proxy, bool connect, const std::string& resolver) {
  std::unique_ptr<CheckedProxy> checked = CheckedProxy::From(proxy);
  if (connect && !checked) return {};
  Json::Value record(Json::objectValue);
  if (phone.id != -1) record["id"] = phone.id;
  record["instanceCode"] = phone.instanceCode;
  record["proxyIp"] = proxy.ipAddress;
  record["serverPort"] = proxy.serverPort;
  record["account"] = proxy.account;
  record["password"] = proxy.password;
  Json::Value body(Json::objectValue);
  body["appUserInstanceProxyIpRecordList"].append(record);
  body["ids"].append(phone.instanceId);
  if (connect) {
    const ProxyIpInfo& v = checked->values();
    const std::string dns = is_ipv4_address(resolver.c_str()) ? resolver : "8.8.8.8";
    body["bdScriptContent"] =
        "dg apt uninstall plugin:proxy;dg apt install plugin:proxy;dg config -r proxy -a proxy.enabled=true -a "
        "proxy.protocol=socks5 -a proxy.host=" + v.ipAddress + " -a proxy.port=" + v.serverPort +
        " -a proxy.user=" + v.account + " -a proxy.pass=" + v.password + " -a proxy.udp=true -a proxy.dns=" + dns +
        " -a proxy.dnsType=tcp";
    body["intelligentScriptContent"] = "gm config -a 'proxy.enabled=true;proxy.host=" + v.ipAddress +
                                       ";proxy.port=" + v.serverPort + ";proxy.protocol=socks5;proxy.user=" +
                                       v.account + ";proxy.password=" + v.password +
                                       ";proxy.originalTargetHost=false'";
    body["hwScriptContent"] = "proxy -r socks5 -a " + v.ipAddress + " -p " + v.serverPort + " -s " + v.account +
                              " -k " + v.password + " -e";
    body["operationType"] = 0;
  } else {
    body["bdScriptContent"] = "dg config -a proxy.enabled=false";
    body["intelligentScriptContent"] = "gm config -d 'proxy.*'";
    body["hwScriptContent"] = "proxy -c -x";
    body["operationType"] = 1;
  }
  return Compact(body);
}

int read_binding_rows(const Json::Value& reply,
                      std::unordered_map<std::string, std::shared_ptr<PadProxyInfo>>& phones) {
  const Json::Value& rows = reply.isObject() ? reply["rows"] : Json::Value::nullSingleton();
  if (!rows.isArray()) return 0;
  int bound = 0;
  for (const auto& r : rows) {
    if (!r.isObject()) continue;
    auto it = phones.find(Text(r["instanceCode"]));
    if (it == phones.end() || !it->second) continue;
    PadProxyInfo& p = *it->second;
    p.id = IntOf(r["id"]);
    p.proxyIp = Text(r["proxyIp"]);
    p.serverPort = Text(r["serverPort"]);
    p.account = Text(r["account"]);
    p.password = Text(r["password"]);
    if (!p.bound) ++bound;
    p.bound = true;
  }
  return bound;
}

void read_proxy_rows(const Json::Value& reply, std::vector<std::string>& keys,
                     std::unordered_map<std::string, std::shared_ptr<ProxyIpInfo>>& proxies) {
  keys.clear();
  proxies.clear();
  const Json::Value& rows = reply.isObject() ? reply["rows"] : Json::Value::nullSingleton();
  if (!rows.isArray()) return;
  for (const auto& r : rows) {
    if (!r.isObject()) continue;
    const std::string address = Text(r["ipAddress"]), port = Text(r["serverPort"]);
    if (address.empty() || port.empty()) continue;
    const std::string key = proxy_key(address, port);
    auto& slot = proxies[key];
    if (!slot) {
      slot = std::make_shared<ProxyIpInfo>();
      slot->listPos = static_cast<int32_t>(keys.size());
      keys.push_back(key);
    }
    slot->id = IntOf(r["id"]);
    slot->serverName = Text(r["serverName"]);
    slot->ipAddress = address;
    slot->serverPort = port;
    slot->account = Text(r["account"]);
    slot->password = Text(r["password"]);
    slot->ipProxyCount = IntOf(r["ipProxyCount"]);
  }
}

std::string masked(const std::string& secret) { return secret.empty() ? std::string() : "******"; }

// ---- lists ----

ListFormat list_format(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = Lower(slash == std::string::npos ? path : path.substr(slash + 1));
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  if (ext == ".xlsx") return ListFormat::kWorkbook;
  if (ext == ".xls") return ListFormat::kRefused;
  return ListFormat::kText;
}

std::vector<std::string> text_fields(const std::string& line) {
  std::vector<std::string> out;
  const std::string sep = line.find('|') != std::string::npos ? "|" : "---";
  size_t start = 0;
  for (;;) {
    const size_t at = line.find(sep, start);
    std::string field = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
    // Blanks around a value are not part of it.
    const size_t b = field.find_first_not_of(" \t\r"), e = field.find_last_not_of(" \t\r");
    field = b == std::string::npos ? std::string() : field.substr(b, e - b + 1);
    if (!field.empty()) out.push_back(field);
    if (at == std::string::npos) break;
    start = at + sep.size();
  }
  return out;
}

void import_row(const std::vector<std::string>& f, const std::set<std::string>& listed, ImportResult& out) {
  if (f.size() < 2) return;
  ProxyIpInfo p;
  if (proxy_address_ok(f[0])) {
    p.ipAddress = f[0];
    p.serverPort = f[1];
    if (f.size() >= 4) {
      p.account = f[2];
      p.password = f[3];
    }
  } else if (f.size() >= 3 && proxy_address_ok(f[1])) {
    p.serverName = f[0];
    p.ipAddress = f[1];
    p.serverPort = f[2];
    if (f.size() >= 5) {
      p.account = f[3];
      p.password = f[4];
    }
  } else {
    return;
  }
  if (!check_proxy(p).empty()) {
    ++out.refused;
    return;
  }
  const std::string key = proxy_key(p.ipAddress, p.serverPort);
  if (out.keys.count(key)) return;
  if (listed.count(key)) {
    ++out.repeated;
    return;
  }
  out.keys.insert(key);
  out.records.push_back(std::move(p));
}

bool import_fits(const ImportResult& result, size_t listed) { return result.records.size() + listed <= kMaxProxies; }

namespace {
const char* const kHeader[] = {"服务器名称(可不填)", "IP地址", "端口", "账号", "密码"};
const char* const kSample1[] = {"香港节点", "192.168.10.20", "1080", "user01", "pass01"};
const char* const kSample2[] = {"东京节点", "192.168.10.21", "1081", "user01", "pass01"};
std::string Join(const char* const* parts, const char* sep) {
  std::string out;
  for (int i = 0; i < 5; ++i) out += (i ? sep : "") + std::string(parts[i]);
  return out;
}
}  // namespace

std::string text_template() {
  return Join(kHeader, ",") + "\n" + Join(kSample1, "---") + "\n" + Join(kSample2, "|");
}

bool write_workbook_template(const std::string& path) {
  lxw_workbook* book = workbook_new(path.c_str());
  if (!book) return false;
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet1");
  const double widths[] = {20, 15, 10, 10, 10};
  for (int c = 0; c < 5; ++c) {
    worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), widths[c], nullptr);
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), kHeader[c], nullptr);
    worksheet_write_string(sheet, 1, static_cast<lxw_col_t>(c), kSample1[c], nullptr);
  }
  return workbook_close(book) == LXW_NO_ERROR;
}

namespace {

// One part of the zip, unpacked to at most kMaxWorkbookPart bytes; false when absent or larger.
bool ReadPart(unzFile zip, const std::string& name, std::string& out, bool* tooLarge) {
  if (unzLocateFile(zip, name.c_str(), 0) != UNZ_OK) return false;
  unz_file_info info{};
  if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  if (info.uncompressed_size > kMaxWorkbookPart) {
    *tooLarge = true;
    return false;
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  out.clear();
  char buf[65536];
  int n;
  while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0) {
    // The size the directory announces may lie: the bytes themselves are counted.
    if (out.size() + static_cast<size_t>(n) > kMaxWorkbookPart) {
      *tooLarge = true;
      unzCloseCurrentFile(zip);
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  const bool ok = n == 0 && unzCloseCurrentFile(zip) == UNZ_OK;
  return ok;
}

// The text of an element's <t> runs (shared and inline strings, rich text included).
std::string RunsText(const tinyxml2::XMLElement* e) {
  std::string out;
  if (!e) return out;
  if (const auto* t = e->FirstChildElement("t")) {
    if (t->GetText()) out += t->GetText();
  }
  for (const auto* r = e->FirstChildElement("r"); r; r = r->NextSiblingElement("r"))
    if (const auto* t = r->FirstChildElement("t"); t && t->GetText()) out += t->GetText();
  return out;
}

// The zero-based column of a cell reference such as "C7"; -1 when it has none.
int ColumnOf(const char* ref) {
  if (!ref) return -1;
  int col = 0, letters = 0;
  for (; *ref >= 'A' && *ref <= 'Z'; ++ref, ++letters) col = col * 26 + (*ref - 'A' + 1);
  return letters == 0 || letters > 3 ? -1 : col - 1;
}

// How many elements of a name (tag given with its '<') the XML text holds, by their opening tags.
size_t ElementCount(const std::string& xml, const char* open) {
  const std::string tag(open);
  size_t n = 0;
  for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + tag.size())) {
    const size_t next = at + tag.size();
    if (next < xml.size() && (xml[next] == ' ' || xml[next] == '>' || xml[next] == '/' || xml[next] == '\t' ||
                              xml[next] == '\n' || xml[next] == '\r'))
      ++n;
  }
  return n;
}

// A relationship target relative to the workbook's folder.
std::string PartPath(const std::string& target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  return "xl/" + target;
}

}  // namespace

bool read_workbook(const std::string& path, std::vector<std::vector<std::string>>& rows, std::string* error) {
  rows.clear();
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return fail("not a zip");
  struct Closer {
    unzFile z;
    ~Closer() { unzClose(z); }
  } closer{zip};
  bool tooLarge = false;
  std::string workbook, rels, sheetXml, shared;
  if (!ReadPart(zip, "xl/workbook.xml", workbook, &tooLarge)) return fail(tooLarge ? "part too large" : "no workbook");
  tinyxml2::XMLDocument wb;
  if (wb.Parse(workbook.data(), workbook.size()) != tinyxml2::XML_SUCCESS) return fail("broken workbook");
  const tinyxml2::XMLElement* sheets = wb.RootElement() ? wb.RootElement()->FirstChildElement("sheets") : nullptr;
  const tinyxml2::XMLElement* first = sheets ? sheets->FirstChildElement("sheet") : nullptr;
  if (!first) return fail("no sheet");
  const char* rid = first->Attribute("r:id");
  std::string target = "worksheets/sheet1.xml";
  if (rid && ReadPart(zip, "xl/_rels/workbook.xml.rels", rels, &tooLarge)) {
    tinyxml2::XMLDocument rd;
    if (rd.Parse(rels.data(), rels.size()) == tinyxml2::XML_SUCCESS && rd.RootElement())
      for (const auto* r = rd.RootElement()->FirstChildElement("Relationship"); r;
           r = r->NextSiblingElement("Relationship"))
        if (r->Attribute("Id", rid) && r->Attribute("Target")) target = r->Attribute("Target");
  }
  if (tooLarge) return fail("part too large");
  if (!ReadPart(zip, PartPath(target), sheetXml, &tooLarge)) return fail(tooLarge ? "part too large" : "no sheet");
  std::vector<std::string> strings;
  if (ReadPart(zip, "xl/sharedStrings.xml", shared, &tooLarge)) {
    tinyxml2::XMLDocument sd;
    if (sd.Parse(shared.data(), shared.size()) != tinyxml2::XML_SUCCESS) return fail("broken strings");
    if (sd.RootElement())
      for (const auto* si = sd.RootElement()->FirstChildElement("si"); si; si = si->NextSiblingElement("si"))
        strings.push_back(RunsText(si));
  }
  if (tooLarge) return fail("part too large");
  // Each cell becomes a node of the parsed sheet: their number is bounded before it is built.
  if (ElementCount(sheetXml, "<c") > kMaxWorkbookCells) return fail("too many cells");
  tinyxml2::XMLDocument sd;
  if (sd.Parse(sheetXml.data(), sheetXml.size()) != tinyxml2::XML_SUCCESS || !sd.RootElement())
    return fail("broken sheet");
  const tinyxml2::XMLElement* data = sd.RootElement()->FirstChildElement("sheetData");
  for (const auto* row = data ? data->FirstChildElement("row") : nullptr; row; row = row->NextSiblingElement("row")) {
    if (rows.size() >= kMaxWorkbookRows) {
      rows.clear();
      return fail("too many rows");
    }
    std::vector<std::string> cells;
    for (const auto* c = row->FirstChildElement("c"); c; c = c->NextSiblingElement("c")) {
      int col = ColumnOf(c->Attribute("r"));
      if (col < 0) col = static_cast<int>(cells.size());
      // Columns the list does not use are never held (one far to the right would make every row
      // as wide as the sheet).
      if (static_cast<size_t>(col) >= kWorkbookColumns) continue;
      if (static_cast<size_t>(col) >= cells.size()) cells.resize(static_cast<size_t>(col) + 1);
      const char* type = c->Attribute("t");
      const auto* v = c->FirstChildElement("v");
      const std::string value = v && v->GetText() ? v->GetText() : "";
      std::string text;
      if (type && std::string(type) == "s") {
        const long i = strtol(value.c_str(), nullptr, 10);
        if (i >= 0 && static_cast<size_t>(i) < strings.size()) text = strings[static_cast<size_t>(i)];
      } else if (type && std::string(type) == "inlineStr") {
        text = RunsText(c->FirstChildElement("is"));
      } else {
        text = value;  // numbers as written, formula results, booleans as 0/1
      }
      cells[static_cast<size_t>(col)] = text;
    }
    rows.push_back(std::move(cells));
  }
  return true;
}

namespace {

bool Enough(const ImportResult& out) { return out.records.size() > kMaxProxies; }

}  // namespace

std::string read_import_file(const std::string& path, const std::set<std::string>& listed, ImportResult& out) {
  out = ImportResult();
  const ListFormat format = list_format(path);
  if (format == ListFormat::kRefused) return kXlsRefusedText;
  try {
    if (format == ListFormat::kWorkbook) {
      std::vector<std::vector<std::string>> rows;
      // Not a workbook, no sheet, a part too large, too many rows or cells: nothing is taken.
      if (!read_workbook(path, rows, nullptr)) return kWorkbookFailedText;
      for (const auto& fields : rows) {
        if (Enough(out)) break;
        import_row(fields, listed, out);
      }
      return {};
    }
    std::string text;
    const int read = read_text_limited(path, true, kMaxTextList, text);
    if (read == kTextTooLarge) return kTextTooLargeText;
    // An unreadable file has no rows: the question then reports none found.
    size_t start = 0;
    while (start < text.size() && !Enough(out)) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
      import_row(text_fields(line), listed, out);
      start = end + 1;
    }
    return {};
  } catch (const std::exception&) {
    out = ImportResult();
    return format == ListFormat::kWorkbook ? kWorkbookFailedText : kTextFailedText;
  }
}

}  // namespace batch
