#include "batch/proxy_rules.h"

#include <minizip/unzip.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/text_reader.h"
#include "core/utils.h"
#include "xml_scan.h"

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

// A record id of the service: a whole number from 0 to 2^31 - 1, or its decimal text (digits
// only). Anything else (missing, null, too large, not a number) is -1, the records' own "no id",
// so that no made-up id (0, or a cut one) is sent back to change or delete some other record.
int32_t IdOf(const Json::Value& v) {
  if (v.isString()) {
    const std::string& t = v.asString();
    if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos) return -1;
    const long long n = std::stoll(t);
    return n <= INT32_MAX ? static_cast<int32_t>(n) : -1;
  }
  const std::optional<int64_t> n = v.isBool() ? std::nullopt : json_fields::Int<int64_t>(v);
  return n && *n >= 0 && *n <= INT32_MAX ? static_cast<int32_t>(*n) : -1;
}

// Text as it stands between a shell's single quotes: every character is taken as it is but the
// quote itself, which closes the quotes, is given escaped, and opens them again.
std::string InSingleQuotes(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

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
  // Well-formed UTF-8 whose characters are all printable: no C0 or C1 control, no DEL. Quoting
  // carries anything else through the shell; ';' alone cannot pass the second family's list.
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F || c == ';') return false;
      ++i;
      continue;
    }
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > text.size()) return false;
    uint32_t cp = c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    // Overlong forms, surrogates, past U+10FFFF and the C1 controls.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
        (cp >= 0x80 && cp <= 0x9F))
      return false;
    i += n;
  }
  return true;
}

std::string check_proxy(const ProxyIpInfo& p) {
  if (p.ipAddress.empty()) return kAddressEmptyText;
  if (p.serverPort.empty()) return kPortEmptyText;
  if (!proxy_address_ok(p.ipAddress)) return kAddressInvalidText;
  if (!proxy_port_ok(p.serverPort)) return kPortInvalidText;
  if (std::string overlong = overlong_value(p); !overlong.empty()) return overlong;
  if (!proxy_credential_ok(p.account) || !proxy_credential_ok(p.password)) return kCredentialInvalidText;
  return {};
}

std::string shell_quoted(const std::string& text) {
  static const std::string kPlain = "@%+=:,./_-";
  bool plain = !text.empty();
  for (unsigned char c : text)
    if (!(c < 128 && isalnum(c)) && kPlain.find(static_cast<char>(c)) == std::string::npos) plain = false;
  if (plain) return text;
  return "'" + InSingleQuotes(text) + "'";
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
    // The address and the port passed the check (letters, digits, '.', '-'); the account and the
    // password may hold any printable character and go in quoted. The second family's settings
    // are one single-quoted word already, in which only a quote needs escaping.
    const std::string user = shell_quoted(v.account), pass = shell_quoted(v.password);
    body["bdScriptContent"] =
        "dg apt uninstall plugin:proxy;dg apt install plugin:proxy;dg config -r proxy -a proxy.enabled=true -a "
        "proxy.protocol=socks5 -a proxy.host=" + v.ipAddress + " -a proxy.port=" + v.serverPort +
        " -a proxy.user=" + user + " -a proxy.pass=" + pass + " -a proxy.udp=true -a proxy.dns=" + dns +
        " -a proxy.dnsType=tcp";
    body["intelligentScriptContent"] = "gm config -a 'proxy.enabled=true;proxy.host=" + v.ipAddress +
                                       ";proxy.port=" + v.serverPort + ";proxy.protocol=socks5;proxy.user=" +
                                       InSingleQuotes(v.account) + ";proxy.password=" + InSingleQuotes(v.password) +
                                       ";proxy.originalTargetHost=false'";
    body["hwScriptContent"] = "proxy -r socks5 -a " + v.ipAddress + " -p " + v.serverPort + " -s " + user +
                              " -k " + pass + " -e";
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
    p.id = IdOf(r["id"]);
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
    slot->id = IdOf(r["id"]);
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

namespace {

// Characters of UTF-8 text: its bytes that start one.
size_t Chars(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string overlong_value(const ProxyIpInfo& p) {
  struct Field {
    const std::string& value;
    const char* label;
    size_t limit;
  };
  const Field fields[] = {{p.serverName, "服务器名称", kMaxServerNameChars},
                          {p.ipAddress, "IP地址", kMaxAddressChars},
                          {p.serverPort, "服务器端口", kMaxPortChars}};
  for (const Field& f : fields)
    if (Chars(f.value) > f.limit) return f.label + std::string("超过") + std::to_string(f.limit) + "个字符";
  // SOCKS5 counts the user name and the password in bytes.
  const Field secrets[] = {{p.account, "用户名", kMaxAccountBytes}, {p.password, "密码", kMaxPasswordBytes}};
  for (const Field& f : secrets)
    if (f.value.size() > f.limit) return f.label + std::string("超过") + std::to_string(f.limit) + "个字节";
  return {};
}

std::string overlong_row_text(size_t row, const std::string& what) {
  return "第" + std::to_string(row) + "行的" + what + "，请修改后再导入";
}

std::string import_row(const std::vector<std::string>& f, const std::set<std::string>& listed, ImportResult& out) {
  if (f.size() < 2) return {};
  ProxyIpInfo p;
  // A server name may itself be a host name: a row whose second field is an address where a port
  // would stand, and whose third is a port, is a named row.
  const bool named = f.size() >= 3 && proxy_address_ok(f[1]) &&
                     (!proxy_address_ok(f[0]) || (!proxy_port_ok(f[1]) && proxy_port_ok(f[2])));
  if (!named && proxy_address_ok(f[0])) {
    p.ipAddress = f[0];
    p.serverPort = f[1];
    if (f.size() >= 4) {
      p.account = f[2];
      p.password = f[3];
    }
  } else if (named) {
    p.serverName = f[0];
    p.ipAddress = f[1];
    p.serverPort = f[2];
    if (f.size() >= 5) {
      p.account = f[3];
      p.password = f[4];
    }
  } else {
    return {};
  }
  // A value no field can hold is never cut to fit or stored: the import names the row instead.
  if (std::string overlong = overlong_value(p); !overlong.empty()) return overlong;
  if (!check_proxy(p).empty()) {
    ++out.refused;
    return {};
  }
  const std::string key = proxy_key(p.ipAddress, p.serverPort);
  if (out.keys.count(key)) return {};
  if (listed.count(key)) {
    ++out.repeated;
    return {};
  }
  out.keys.insert(key);
  out.records.push_back(std::move(p));
  return {};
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

namespace {

// The template as libxlsxwriter writes it, at path.
bool WriteWorkbook(const std::string& path) {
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

}  // namespace

bool write_workbook_template(const std::string& path) {
  // libxlsxwriter opens the name it is given as it is, and an open of a FIFO waits for a reader:
  // the workbook is made in a private temporary file, and only its bytes go to the chosen file,
  // which must be a regular one.
  std::error_code ec;
  std::string made = (std::filesystem::temp_directory_path(ec) / "proxy-template-XXXXXX").string();
  if (ec) return false;
  const int fd = mkstemp(made.data());
  if (fd < 0) return false;
  const bool built = WriteWorkbook(made);
  unlink(made.c_str());
  std::string bytes;
  bool read = built && lseek(fd, 0, SEEK_SET) == 0;
  char buf[16384];
  while (read) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read = false;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return read && !bytes.empty() && write_regular_file(path, bytes);
}

namespace {

// minizip's own stdio file functions, except that the workbook must be a regular file: the open of
// a FIFO would wait for a writer that may never come.
voidpf ZCALLBACK OpenRegularWorkbook(voidpf, const void* filename, int mode) {
  if (!filename || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  const int fd = open_regular_file(static_cast<const char*>(filename));
  FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!f && fd >= 0) close(fd);
  return f;
}

enum class PartRead { kRead, kAbsent, kTooLarge, kBroken, kStopped };

// One part of the zip read through the scanner into sink as it is unpacked, at most
// kMaxWorkbookPart bytes (the size the directory announces may lie: the bytes themselves are
// counted).
PartRead ScanPart(unzFile zip, const std::string& name, XmlSink& sink) {
  if (unzLocateFile(zip, name.c_str(), 0) != UNZ_OK) return PartRead::kAbsent;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return PartRead::kAbsent;
  if (info.uncompressed_size > kMaxWorkbookPart) return PartRead::kTooLarge;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return PartRead::kAbsent;
  XmlScan scan(sink);
  std::vector<char> buf(size_t{64} << 10);
  size_t total = 0;
  int n;
  PartRead result = PartRead::kRead;
  while ((n = unzReadCurrentFile(zip, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
    total += static_cast<size_t>(n);
    if (total > kMaxWorkbookPart) {
      result = PartRead::kTooLarge;
      break;
    }
    const XmlScan::Status s = scan.Feed(buf.data(), static_cast<size_t>(n));
    if (s != XmlScan::kOk) {
      result = s == XmlScan::kStopped ? PartRead::kStopped : PartRead::kBroken;
      break;
    }
  }
  // Damaged data (or a checksum that does not match) is a broken part, never a shorter one.
  const bool closed = unzCloseCurrentFile(zip) == UNZ_OK;
  if (result != PartRead::kRead) return result;
  if (n < 0 || !closed) return PartRead::kBroken;
  return scan.Finish() == XmlScan::kOk ? PartRead::kRead : PartRead::kBroken;
}

// The namespaces of the parts read: SpreadsheetML, relationships parts, and the relationships that
// SpreadsheetML names (attributes such as r:id, and the start of each relationship's type).
// SpreadsheetML and its relationships each have two: the one of workbooks saved "transitional" (the
// usual form), and the one of workbooks saved "Strict"; either is taken wherever one is.
constexpr std::string_view kMainNs[] = {"http://schemas.openxmlformats.org/spreadsheetml/2006/main",
                                        "http://purl.oclc.org/ooxml/spreadsheetml/main"};
constexpr std::string_view kPackageRelsNs[] = {"http://schemas.openxmlformats.org/package/2006/relationships"};
constexpr std::string_view kRelNs[] = {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
                                       "http://purl.oclc.org/ooxml/officeDocument/relationships"};
using Namespaces = std::span<const std::string_view>;

bool In(std::string_view ns, Namespaces set) { return std::find(set.begin(), set.end(), ns) != set.end(); }

// An element named local in one of the namespaces ns, whatever its prefix; or in no namespace, as
// some writers leave every element.
bool Is(const XmlName& name, std::string_view local, Namespaces ns = kMainNs) {
  return name.local == local && (name.ns.empty() || In(name.ns, ns));
}

// The value of the attribute local without a prefix.
const std::string* AttributeOf(const std::vector<XmlAttribute>& attributes, std::string_view local) {
  for (const auto& a : attributes)
    if (a.name.local == local && a.name.ns.empty()) return &a.value;
  return nullptr;
}

// The value of the attribute local in one of the namespaces ns (the first such attribute).
const std::string* AttributeOf(const std::vector<XmlAttribute>& attributes, std::string_view local, Namespaces ns) {
  for (const auto& a : attributes)
    if (a.name.local == local && !a.name.ns.empty() && In(a.name.ns, ns)) return &a.value;
  return nullptr;
}

// Whether a relationship's type is the officeDocument one named kind ("worksheet", ...), under
// either namespace of the relationships.
bool TypeIs(const std::string& type, std::string_view kind) {
  const std::string_view t(type);
  for (std::string_view ns : kRelNs)
    if (t.size() == ns.size() + 1 + kind.size() && t.substr(0, ns.size()) == ns && t[ns.size()] == '/' &&
        t.substr(ns.size() + 1) == kind)
      return true;
  return false;
}

// The zero-based column of a cell reference such as "C7"; -1 when it has none. A column has at
// most three letters (XFD is the last): a fourth ends the reading, so the number never grows past
// what three letters make.
int ColumnOf(const std::string* ref) {
  if (!ref) return -1;
  int col = 0, letters = 0;
  for (const char* p = ref->c_str(); *p >= 'A' && *p <= 'Z'; ++p) {
    if (++letters > 3) return -1;
    col = col * 26 + (*p - 'A' + 1);
  }
  return letters == 0 ? -1 : col - 1;
}

// The folder of a part ("xl/" for "xl/workbook.xml", "" at the package's root).
std::string FolderOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// The part that holds the relationships of part.
std::string RelationsOf(const std::string& part) {
  const std::string folder = FolderOf(part);
  return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

// A relationship's target as the name of a part in the zip: from the package's root when it starts
// with '/', else from folder (that of the part whose relationships name it), its "." and ".."
// segments resolved. "" when it leads out of the package.
std::string PartName(const std::string& folder, const std::string& target) {
  const std::string path = !target.empty() && target[0] == '/' ? target : folder + target;
  std::string out;
  std::vector<size_t> ends;  // the length of out before each segment it holds
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string_view segment = std::string_view(path).substr(start, slash - start);
    if (segment == "..") {
      if (ends.empty()) return {};
      out.resize(ends.back());
      ends.pop_back();
    } else if (!segment.empty() && segment != ".") {
      ends.push_back(out.size());
      if (!out.empty()) out += '/';
      out += segment;
    }
    start = slash + 1;
  }
  return out;
}

// Text gathered for one cell, kept only up to one character more than a cell may hold.
struct CellText {
  std::string text;
  size_t chars = 0;
  bool overlong = false;
  void Clear() {
    text.clear();
    chars = 0;
    overlong = false;
  }
  void Add(std::string_view piece) {
    for (char c : piece) {
      if (overlong) return;
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > kMaxWorkbookCellChars) {
        overlong = true;
        return;
      }
      text += c;
    }
  }
};

// The text of a string item (a shared string's <si>, or a cell's <is>): its first <t>, then the
// first <t> of each of its runs <r>.
struct RichText {
  size_t depth = 0;  // the depth of the item's children
  bool textSeen = false, inRun = false, runTextSeen = false;
  void Begin(size_t childDepth) {
    depth = childDepth;
    textSeen = inRun = runTextSeen = false;
  }
  // The depth whose text is the item's from here on, or 0.
  size_t Start(const XmlName& name, size_t d) {
    if (d == depth && Is(name, "t") && !textSeen) {
      textSeen = true;
      return d;
    }
    if (d == depth && Is(name, "r")) {
      inRun = true;
      runTextSeen = false;
    } else if (d == depth + 1 && inRun && Is(name, "t") && !runTextSeen) {
      runTextSeen = true;
      return d;
    }
    return 0;
  }
  void End(size_t d) {
    if (d == depth) inRun = false;
  }
};

// A used cell's or string's whole text joins what the sheet yields; false (and why) past the bounds.
bool TakeText(CellText& value, size_t& total, std::string& out, const char*& error) {
  if (value.overlong) {
    error = "cell too long";
    return false;
  }
  total += value.text.size();
  if (total > kMaxWorkbookText) {
    error = "too much text";
    return false;
  }
  out = std::move(value.text);
  value.Clear();
  return true;
}

// The sheets a workbook lists, in order: the relationship id of each (the sheets of its root's
// first "sheets"), kept up to kMaxXmlMarkup bytes of ids in all.
struct WorkbookSink : XmlSink {
  bool isBook = false, sheetsSeen = false, inSheets = false, found = false;
  std::vector<std::pair<std::string, size_t>> ids;  // id, place in the list
  size_t kept = 0, listed = 0;
  bool Start(const XmlName& name, const std::vector<XmlAttribute>& attributes, size_t depth) override {
    if (depth == 1) {
      isBook = Is(name, "workbook");
    } else if (depth == 2 && isBook && Is(name, "sheets") && !sheetsSeen) {
      sheetsSeen = inSheets = true;
    } else if (depth == 3 && inSheets && Is(name, "sheet")) {
      found = true;
      const std::string* id = AttributeOf(attributes, "id", kRelNs);
      if (id && kept + id->size() + 1 <= kMaxXmlMarkup) {
        kept += id->size() + 1;
        ids.emplace_back(*id, listed);
      }
      ++listed;
    }
    return true;
  }
  bool End(const XmlName&, size_t depth) override {
    if (depth == 2) inSheets = false;
    return true;
  }
  bool Text(std::string_view, size_t) override { return true; }
};

// A relationships part: each relationship to a part of the package (not an External one) is handed
// to Take.
struct RelsSink : XmlSink {
  virtual void Take(const std::string& id, const std::string& type, const std::string& target) = 0;
  bool Start(const XmlName& name, const std::vector<XmlAttribute>& attributes, size_t depth) override {
    if (depth != 2 || !Is(name, "Relationship", kPackageRelsNs)) return true;
    const std::string* id = AttributeOf(attributes, "Id");
    const std::string* type = AttributeOf(attributes, "Type");
    const std::string* target = AttributeOf(attributes, "Target");
    const std::string* mode = AttributeOf(attributes, "TargetMode");
    if (id && type && target && !(mode && *mode == "External")) Take(*id, *type, *target);
    return true;
  }
  bool End(const XmlName&, size_t) override { return true; }
  bool Text(std::string_view, size_t) override { return true; }
};

// The package's relationships: the target of the first to the main document (the workbook).
struct PackageRelsSink : RelsSink {
  std::string book;
  bool found = false;
  void Take(const std::string&, const std::string& type, const std::string& target) override {
    if (found || !TypeIs(type, "officeDocument")) return;
    book = target;
    found = true;
  }
};

// The workbook's relationships: the target of the first sheet of the list that is a worksheet (a
// chart sheet may come before it), and of the first shared strings.
struct BookRelsSink : RelsSink {
  explicit BookRelsSink(std::vector<std::pair<std::string, size_t>> listed) : ids(std::move(listed)) {
    std::sort(ids.begin(), ids.end());
  }
  std::vector<std::pair<std::string, size_t>> ids;  // sorted
  std::string sheet, strings;
  size_t sheetPlace = SIZE_MAX;
  bool stringsFound = false;
  void Take(const std::string& id, const std::string& type, const std::string& target) override {
    if (TypeIs(type, "worksheet")) {
      const auto at = std::lower_bound(ids.begin(), ids.end(), std::make_pair(id, size_t{0}));
      if (at != ids.end() && at->first == id && at->second < sheetPlace) {
        sheetPlace = at->second;
        sheet = target;
      }
    } else if (TypeIs(type, "sharedStrings") && !stringsFound) {
      strings = target;
      stringsFound = true;
    }
  }
};

// A part whose reader keeps the text of the element at captureDepth (0: none) in value.
struct TextSink : XmlSink {
  CellText value;
  size_t captureDepth = 0;
  bool Text(std::string_view piece, size_t depth) override {
    if (captureDepth != 0 && depth == captureDepth) value.Add(piece);
    return true;
  }
};

// A cell of a shared string, filled in once the strings are read.
struct SharedCell {
  uint32_t row;
  uint32_t col;
  uint32_t index;
};

// The first sheetData's rows, cells of the used columns only. Shared strings are only noted (their
// table is read afterwards, keeping only the strings these cells use).
struct SheetSink : TextSink {
  SheetSink(std::vector<std::vector<std::string>>& r, std::vector<size_t>& n) : rows(r), numbers(n) {}
  std::vector<std::vector<std::string>>& rows;
  std::vector<size_t>& numbers;
  std::vector<SharedCell> shared;
  const char* error = nullptr;
  size_t cells = 0, text = 0, lastRow = 0;
  bool dataSeen = false, inData = false, inRow = false;
  // The cell being read.
  enum class Kind { kValue, kShared, kInline } kind = Kind::kValue;
  bool inCell = false, keep = false, vSeen = false, isSeen = false, inIs = false;
  size_t col = 0;
  RichText rich;
  std::vector<std::string> row;

  bool Refuse(const char* why) {
    error = why;
    return false;
  }
  bool Start(const XmlName& name, const std::vector<XmlAttribute>& attributes, size_t depth) override {
    // Cells are counted wherever they stand, as this reader sees them.
    if (name.local == "c" && ++cells > kMaxWorkbookCells) return Refuse("too many cells");
    if (depth == 1 && !Is(name, "worksheet")) return Refuse("no sheet");
    if (depth == 2 && Is(name, "sheetData") && !dataSeen) {
      dataSeen = inData = true;
    } else if (depth == 3 && inData && Is(name, "row")) {
      if (rows.size() >= kMaxWorkbookRows) return Refuse("too many rows");
      inRow = true;
      row.clear();
      size_t number = lastRow + 1;
      if (const std::string* r = AttributeOf(attributes, "r")) {
        char* end = nullptr;
        const unsigned long v = strtoul(r->c_str(), &end, 10);
        if (!r->empty() && *end == '\0' && v >= 1 && v <= 1048576) number = v;
      }
      lastRow = number;
      numbers.push_back(number);
    } else if (depth == 4 && inRow && Is(name, "c")) {
      inCell = true;
      vSeen = isSeen = inIs = false;
      captureDepth = 0;
      value.Clear();
      const int c = ColumnOf(AttributeOf(attributes, "r"));
      col = c < 0 ? row.size() : static_cast<size_t>(c);
      // Columns the list does not use are never held (one far to the right would make every row
      // as wide as the sheet).
      keep = col < kWorkbookColumns;
      const std::string* t = AttributeOf(attributes, "t");
      kind = t && *t == "s" ? Kind::kShared : t && *t == "inlineStr" ? Kind::kInline : Kind::kValue;
    } else if (inCell && keep) {
      // The cell's first <v>, or the <t> of its first <is> and each of that one's runs.
      if (depth == 5 && Is(name, "v") && !vSeen && kind != Kind::kInline) {
        vSeen = true;
        captureDepth = 5;
      } else if (depth == 5 && Is(name, "is") && !isSeen && kind == Kind::kInline) {
        isSeen = inIs = true;
        rich.Begin(6);
      } else if (inIs) {
        if (const size_t d = rich.Start(name, depth)) captureDepth = d;
      }
    }
    return true;
  }
  bool End(const XmlName&, size_t depth) override {
    if (captureDepth == depth) captureDepth = 0;
    rich.End(depth);
    if (depth >= 6) return true;
    if (depth == 5) {
      inIs = false;
    } else if (depth == 4 && inCell) {
      inCell = false;
      if (keep) return EndCell();
    } else if (depth == 3 && inRow) {
      inRow = false;
      rows.push_back(std::move(row));
      row = {};
    } else if (depth == 2) {
      inData = false;
    }
    return true;
  }
  bool EndCell() {
    if (col >= row.size()) row.resize(col + 1);
    if (kind == Kind::kShared) {
      // The index as written ("3", " 3", "3.0"); none (no value, an empty one, no digits) or one out
      // of range leaves the cell empty.
      const char* digits = value.text.c_str();
      char* end = nullptr;
      const long i = value.overlong ? -1 : strtol(digits, &end, 10);
      if (end != digits && i >= 0 && i <= static_cast<long>(UINT32_MAX))
        shared.push_back({static_cast<uint32_t>(rows.size()), static_cast<uint32_t>(col), static_cast<uint32_t>(i)});
      return true;
    }
    return TakeText(value, text, row[col], error);
  }
};

// The shared strings that the sheet's cells use (wanted: their indexes, sorted, without repeats),
// in that order; strings no cell uses are only counted.
struct StringsSink : TextSink {
  explicit StringsSink(const std::vector<uint32_t>& w) : wanted(w), texts(w.size()) {}
  const std::vector<uint32_t>& wanted;
  std::vector<std::string> texts;
  const char* error = nullptr;
  uint64_t count = 0;
  size_t slot = 0, text = 0;
  bool inString = false, want = false;
  RichText rich;

  bool Start(const XmlName& name, const std::vector<XmlAttribute>&, size_t depth) override {
    if (depth == 1 && !Is(name, "sst")) {
      error = "broken strings";
      return false;
    }
    if (depth == 2 && Is(name, "si")) {
      inString = true;
      rich.Begin(3);
      captureDepth = 0;
      value.Clear();
      const auto at = std::lower_bound(wanted.begin(), wanted.end(), count);
      want = at != wanted.end() && *at == count;
      slot = static_cast<size_t>(at - wanted.begin());
      ++count;
    } else if (inString && want) {
      if (const size_t d = rich.Start(name, depth)) captureDepth = d;
    }
    return true;
  }
  bool End(const XmlName&, size_t depth) override {
    if (captureDepth == depth) captureDepth = 0;
    rich.End(depth);
    if (depth != 2 || !inString) return true;
    inString = false;
    if (!want) return true;
    // A string a used cell shows is part of what the sheet yields at least once.
    return TakeText(value, text, texts[slot], error);
  }
};

}  // namespace

bool read_workbook(const std::string& path, std::vector<std::vector<std::string>>& rows, std::string* error,
                   std::vector<size_t>* rowNumbers) {
  rows.clear();
  std::vector<size_t> numbers;
  auto fail = [&](const char* why) {
    rows.clear();
    if (rowNumbers) rowNumbers->clear();
    if (error) *error = why;
    return false;
  };
  zlib_filefunc64_def files;
  fill_fopen64_filefunc(&files);
  files.zopen64_file = OpenRegularWorkbook;
  unzFile zip = unzOpen2_64(path.c_str(), &files);
  if (!zip) return fail("not a zip");
  struct Closer {
    unzFile z;
    ~Closer() { unzClose(z); }
  } closer{zip};

  // The workbook as the package's relationships name it; a package without them has it in its
  // usual place.
  std::string bookPart = "xl/workbook.xml";
  PackageRelsSink packageRels;
  switch (ScanPart(zip, "_rels/.rels", packageRels)) {
    case PartRead::kRead:
      if (!packageRels.found) return fail("no workbook");
      bookPart = PartName("", packageRels.book);
      break;
    case PartRead::kAbsent: break;
    case PartRead::kTooLarge: return fail("part too large");
    default: return fail("broken workbook");
  }
  WorkbookSink book;
  switch (ScanPart(zip, bookPart, book)) {
    case PartRead::kRead: break;
    case PartRead::kAbsent: return fail("no workbook");
    case PartRead::kTooLarge: return fail("part too large");
    default: return fail("broken workbook");
  }
  if (!book.found) return fail("no sheet");
  // The first worksheet of the list and the shared strings as the workbook's relationships name
  // them; a workbook without relationships has them in their usual places.
  const std::string folder = FolderOf(bookPart);
  std::string sheetPart = folder + "worksheets/sheet1.xml", stringsPart = folder + "sharedStrings.xml";
  BookRelsSink bookRels(std::move(book.ids));
  switch (ScanPart(zip, RelationsOf(bookPart), bookRels)) {
    case PartRead::kRead:
      if (bookRels.sheetPlace == SIZE_MAX) return fail("no sheet");
      sheetPart = PartName(folder, bookRels.sheet);
      stringsPart = bookRels.stringsFound ? PartName(folder, bookRels.strings) : std::string();
      break;
    case PartRead::kAbsent: break;
    case PartRead::kTooLarge: return fail("part too large");
    default: return fail("broken workbook");
  }

  SheetSink sheet(rows, numbers);
  switch (sheetPart.empty() ? PartRead::kAbsent : ScanPart(zip, sheetPart, sheet)) {
    case PartRead::kRead: break;
    case PartRead::kAbsent: return fail("no sheet");
    case PartRead::kTooLarge: return fail("part too large");
    case PartRead::kStopped: return fail(sheet.error);
    case PartRead::kBroken: return fail("broken sheet");
  }

  std::vector<uint32_t> wanted;
  wanted.reserve(sheet.shared.size());
  for (const SharedCell& c : sheet.shared) wanted.push_back(c.index);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  StringsSink strings(wanted);
  // Without shared strings, the cells that name one are empty.
  switch (stringsPart.empty() ? PartRead::kAbsent : ScanPart(zip, stringsPart, strings)) {
    case PartRead::kRead:
    case PartRead::kAbsent: break;
    case PartRead::kTooLarge: return fail("part too large");
    case PartRead::kStopped: return fail(strings.error);
    case PartRead::kBroken: return fail("broken strings");
  }
  // Each use of a string is text the sheet yields.
  size_t text = sheet.text;
  for (const SharedCell& c : sheet.shared) {
    const size_t slot = static_cast<size_t>(std::lower_bound(wanted.begin(), wanted.end(), c.index) - wanted.begin());
    const std::string& s = strings.texts[slot];
    text += s.size();
    if (text > kMaxWorkbookText) return fail("too much text");
    rows[c.row][c.col] = s;
  }
  if (rowNumbers) *rowNumbers = std::move(numbers);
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
      std::vector<size_t> numbers;
      // Not a workbook, no sheet, a part too large, too many rows or cells, too much text: nothing
      // is taken.
      if (!read_workbook(path, rows, nullptr, &numbers)) return kWorkbookFailedText;
      for (size_t i = 0; i < rows.size() && !Enough(out); ++i) {
        const std::string overlong = import_row(rows[i], listed, out);
        if (!overlong.empty()) {
          out = ImportResult();
          return overlong_row_text(numbers[i], overlong);
        }
      }
      return {};
    }
    std::string text;
    const int read = read_text_limited(path, true, kMaxTextList, text);
    if (read == kTextTooLarge) return kTextTooLargeText;
    // An unreadable file has no rows: the question then reports none found.
    size_t start = 0;
    for (size_t number = 1; start < text.size() && !Enough(out); ++number) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
      const std::string overlong = import_row(text_fields(line), listed, out);
      if (!overlong.empty()) {
        out = ImportResult();
        return overlong_row_text(number, overlong);
      }
      start = end + 1;
    }
    return {};
  } catch (const std::exception&) {
    out = ImportResult();
    return format == ListFormat::kWorkbook ? kWorkbookFailedText : kTextFailedText;
  }
}

}  // namespace batch
