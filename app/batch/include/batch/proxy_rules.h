// The rules of the proxy pages that need no window: the proxy and phone records, the check every
// proxy value passes before it is stored or sent (it ends up inside the phones' shell commands),
// the service requests' bodies and replies, the binding's commands built only from checked values,
// the groups of a batch binding, and the proxy lists read from text files and workbooks and their
// templates.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace batch {

// One SOCKS5 proxy of the user.
struct ProxyIpInfo {
  int32_t index = 0;
  int32_t id = -1;  // -1: not stored at the service yet
  int32_t ipProxyCount = 0;
  int32_t listPos = -1;
  bool ticked = false;
  std::string serverName, ipAddress, serverPort, account, password;
};
// "address:port", the proxy's key.
std::string proxy_key(const std::string& address, const std::string& port);

// One phone of the proxy window with its binding.
struct PadProxyInfo {
  int32_t index = 0;
  int32_t id = -1;
  int64_t padId = 0;
  std::string instanceId, instanceCode, instanceName;
  std::string proxyIp, serverPort, account, password;
  int64_t expireSeconds = 0;
  bool bound = false;
  bool ticked = true;
  int32_t comboIndex = -1;
};

// ---- the check ----

constexpr char kAddressEmptyText[] = "IP地址不能为空";
constexpr char kPortEmptyText[] = "服务器端口不能为空";
constexpr char kAddressInvalidText[] = "请输入有效的IP地址";
constexpr char kPortInvalidText[] = "请输入有效的端口（1-65535）";
constexpr char kCredentialInvalidText[] = "账号和密码不能包含控制字符或分号（;）";

// An address that is strict dotted decimal IPv4 or a host name (letters, digits, '-', '.').
bool proxy_address_ok(const std::string& address);
// A port of digits only, 1 to 65535.
bool proxy_port_ok(const std::string& port);
// An account or password: empty, or UTF-8 text of printable characters (no control character)
// without ';', which the second family's command uses between its settings and cannot escape.
// Everything else reaches the phones' commands quoted (shell_quoted).
bool proxy_credential_ok(const std::string& text);
// The editor's check, in its order: "" when the record may be stored, else the message (a value
// longer than its field gives overlong_value's text).
std::string check_proxy(const ProxyIpInfo& proxy);
// One word of a phone's shell command that holds exactly text: the text itself when it is made of
// letters, digits and "@%+=:,./_-" only, else the text in single quotes ('' for none).
std::string shell_quoted(const std::string& text);

// A proxy whose values passed check_proxy: the only input the binding's commands take.
class CheckedProxy {
 public:
  // Null when the values do not pass.
  static std::unique_ptr<CheckedProxy> From(const ProxyIpInfo& proxy);
  const ProxyIpInfo& values() const { return proxy_; }

 private:
  explicit CheckedProxy(ProxyIpInfo p) : proxy_(std::move(p)) {}
  ProxyIpInfo proxy_;
};

// ---- requests ----

constexpr size_t kProxyPageSize = 500;
constexpr size_t kMaxProxies = 500;
constexpr size_t kBindGroup = 3;  // phones per worker of a batch binding

// The body of "/appUserProxyIp/batchAddOrUpdateAppUserProxyIp": one object per record ("id" only
// when stored), compact.
std::string add_proxies_body(const std::vector<ProxyIpInfo>& records, int64_t userId);
// The body of "/appUserProxyIp/deleteAppUserProxyIpByIds": the ids as a JSON array.
std::string delete_proxies_body(const std::vector<int32_t>& ids);

// The body of "/admin/app/op/userProxyIp" for one phone. A connect needs a checked proxy (its
// values are the only ones that reach the commands); a disconnect sends the fixed commands and the
// proxy's values as the record list's data. resolver: the DNS server of the first family's command
// (config.ini's PROXY_DNS). Empty when a connect has no checked proxy.
std::string bind_body(const PadProxyInfo& phone, const ProxyIpInfo& proxy, bool connect, const std::string& resolver);
// config.ini's PROXY_DNS, when it is a strict IPv4 address, else 8.8.8.8.
std::string proxy_resolver();

// The phones of a batch binding in groups of at most kBindGroup, in order.
template <class T>
std::vector<std::vector<T>> bind_groups(const std::vector<T>& items) {
  std::vector<std::vector<T>> groups;
  for (const T& item : items) {
    if (groups.empty() || groups.back().size() == kBindGroup) groups.emplace_back();
    groups.back().push_back(item);
  }
  return groups;
}

// Binding rows of "getAppUserInstanceProxyIpRecordPage" copied into the listed phones (rows for
// other phones ignored); the number of phones bound. In both readers a row's "id" that is missing
// or not a record id of 0 to 2^31 - 1 reads as -1 (no id).
int read_binding_rows(const Json::Value& reply, std::unordered_map<std::string, std::shared_ptr<PadProxyInfo>>& phones);
// Proxy rows of "getAppUserProxyIpPage": keys in order, a repeated key taking the later row's
// values; rows without address or port skipped.
void read_proxy_rows(const Json::Value& reply, std::vector<std::string>& keys,
                     std::unordered_map<std::string, std::shared_ptr<ProxyIpInfo>>& proxies);

// A password as logs and lists may show it: "******" (empty stays empty).
std::string masked(const std::string& secret);

// ---- lists ----

constexpr char kTooManyText[] = "导入的IP数量加上已有的IP数量，不能超过500个！";
constexpr char kWorkbookFailedText[] = "Excel文件打开或解析失败，请检查文件是否损坏！";
constexpr char kXlsRefusedText[] = "不支持 .xls 文件，请另存为 .xlsx 后导入";
constexpr char kTextTooLargeText[] = "文本文件超过16MB，请拆分后再导入";
constexpr char kTextFailedText[] = "文本文件读取失败，请检查文件后重试";
// A template that could not be saved, or whose chosen file is a FIFO, a device or a folder.
constexpr char kTemplateFailedText[] = "模版保存失败，请检查文件位置是否可写！";

enum class ListFormat { kText, kWorkbook, kRefused };
// The format by the path's last extension, letters folded: ".xlsx" a workbook, ".xls" refused,
// anything else text.
ListFormat list_format(const std::string& path);

// The fields of one text line: cut at '|'; a line without '|' is cut at "---" (the template's
// separator), so a '-' inside a value survives. Empty fields dropped.
std::vector<std::string> text_fields(const std::string& line);

// One import: rows recognised by their layout (address first, or name first), repeats within the
// file dropped, rows of listed proxies counted apart; rows whose values fail the check refused.
struct ImportResult {
  std::vector<ProxyIpInfo> records;  // new proxies in file order
  int repeated = 0;                  // rows naming a listed proxy
  int refused = 0;                   // rows of a recognised layout whose values fail the check
  std::set<std::string> keys;
};
// The longest value each field of a proxy holds: the name, the address and the port in characters,
// the account and the password in bytes of UTF-8, as many as SOCKS5's user name and password
// take. Nothing longer is stored, and nothing is ever cut to fit.
constexpr size_t kMaxServerNameChars = 64;
constexpr size_t kMaxAddressChars = 253;
constexpr size_t kMaxPortChars = 5;
constexpr size_t kMaxAccountBytes = 255;
constexpr size_t kMaxPasswordBytes = 255;
// "" when every value of the record fits its field, else what does not, as "服务器名称超过64个字符"
// or "密码超过255个字节".
std::string overlong_value(const ProxyIpInfo& proxy);
// Takes one row. A row of a recognised layout with a value longer than its field takes nothing and
// gives overlong_value's text (the import is refused then, naming the row); else "".
std::string import_row(const std::vector<std::string>& fields, const std::set<std::string>& listed,
                       ImportResult& out);
// The refusal of an import whose row (1 for the first line or the sheet's first row) has a value too
// long: "第3行的服务器名称超过64个字符，请修改后再导入".
std::string overlong_row_text(size_t row, const std::string& what);
// Whether the import fits beside the listed proxies (500 in all).
bool import_fits(const ImportResult& result, size_t listed);

// The text template: header, a sample joined by "---", a second joined by '|' (no final newline).
std::string text_template();
// Writes the workbook template (Sheet1, the header and one sample, column widths) to the file the
// user chose; false on failure. A FIFO, a device or a folder is refused at once and left as it was.
bool write_workbook_template(const std::string& path);

// A workbook's first worksheet as rows of text cells (numbers as written, skipped cells and string
// cells without a readable index empty), only the first kWorkbookColumns columns (the rows' layouts
// use no more). The workbook, its first worksheet and its shared strings are the parts the
// package's and the workbook's relationships name (in their usual places when a package has none);
// elements and attributes are matched by namespace and local name, whatever the prefixes. The parts
// are read as they are unpacked, never held or built into a document whole. Refused (false, rows
// empty, *error set) when it is not a zip, has no workbook or no worksheet, a part is not
// well-formed XML (a part in UTF-16 is not read) or unpacks to more than 16 MiB, the sheet has more
// than 10,000 rows or more than kMaxWorkbookCells cells in all, a cell of those columns holds more
// than kMaxWorkbookCellChars characters (more than any field of a proxy), or their cells hold more
// than kMaxWorkbookText bytes of text in all. rowNumbers, when given, receives each row's
// number in the sheet (its "r", else one past the row before).
constexpr size_t kMaxWorkbookPart = size_t{16} << 20;
constexpr size_t kMaxWorkbookRows = 10000;
constexpr size_t kMaxWorkbookCells = 200000;
constexpr size_t kWorkbookColumns = 5;
constexpr size_t kMaxWorkbookCellChars = kMaxPasswordBytes;
constexpr size_t kMaxWorkbookText = size_t{4} << 20;
bool read_workbook(const std::string& path, std::vector<std::vector<std::string>>& rows, std::string* error,
                   std::vector<size_t>* rowNumbers = nullptr);

// Text lists are read up to the size of a workbook's part.
constexpr size_t kMaxTextList = kMaxWorkbookPart;
// One import file, by its format, read and its rows taken through import_row against the listed
// keys; reading stops once more than kMaxProxies new proxies were found (the import is refused then
// whatever follows). "" when the file was read (an unreadable text file gives no rows), else the
// message that refuses it (and out is empty): a .xls file, a workbook that cannot be read or is too
// large, a text file over kMaxTextList, a row with a value longer than its field (named by its line
// or row number). Any thread; nothing beyond its arguments is touched.
std::string read_import_file(const std::string& path, const std::set<std::string>& listed, ImportResult& out);

}  // namespace batch
