// The proxy pages' rules without a window: the check every value passes before it is stored or
// sent (the injection strings, octal and hexadecimal forms, ports, account and password marks),
// the binding's bodies built only from checked values (the resolver from config.ini), the list
// bodies and replies, the groups of a batch binding, the lines of text lists, the rows of an import
// (layouts, repeats, refusals, the 500 limit), and workbooks: the template written with
// libxlsxwriter and one written by openpyxl read back, broken ones refused, and a table of workbooks
// as other spreadsheet programs write them (prefixes, parts found through their relationships, the
// Strict namespaces).
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "batch/proxy_rules.h"
#include "core/utils.h"
#include "../../core/tests/hostile_files.h"
#include "../../core/tests/hostile_numbers.h"

namespace {

using namespace batch;

std::string Dir() {
  static std::string dir = [] {
    std::string d = ::testing::TempDir() + "proxy-rules-" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

// A file of these bytes in the test's folder; its path.
std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = Dir() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

ProxyIpInfo Proxy(const std::string& address, const std::string& port, const std::string& account = "",
                  const std::string& password = "") {
  ProxyIpInfo p;
  p.ipAddress = address;
  p.serverPort = port;
  p.account = account;
  p.password = password;
  return p;
}

TEST(ProxyCheck, ValuesThatReachTheCommands) {
  struct Case {
    ProxyIpInfo proxy;
    const char* message;
  };
  const Case cases[] = {
      {Proxy("10.1.2.3", "1080"), ""},
      {Proxy("node1.internal", "1"), ""},
      {Proxy("node1.internal.", "65535"), ""},  // a trailing dot is a host name still
      {Proxy("10.1.2.3", "1080", "user.name@x", "p+a=s~s_w-o.rd"), ""},
      {Proxy("", ""), kAddressEmptyText},  // the address first
      {Proxy("10.1.2.3", ""), kPortEmptyText},
      {Proxy("1.2.3.4 ;reboot", "1080"), kAddressInvalidText},
      {Proxy("1.2.3.4\n$(id)", "1080"), kAddressInvalidText},
      {Proxy("010.1.1.1", "1080"), kAddressInvalidText},  // octal
      {Proxy("0x7f.0.0.1", "1080"), kAddressInvalidText},  // hexadecimal
      {Proxy("10.1.2", "1080"), kAddressInvalidText},
      {Proxy("localhost", "1080"), kAddressInvalidText},
      {Proxy("a.b.c.1", "1080"), kAddressInvalidText},
      {Proxy("-a.example", "1080"), kAddressInvalidText},
      {Proxy("255.255.255.255", "1080"), kAddressInvalidText},
      {Proxy("10.1.2.3", "0"), kPortInvalidText},
      {Proxy("10.1.2.3", "65536"), kPortInvalidText},
      {Proxy("10.1.2.3", "99999999999"), kPortInvalidText},
      {Proxy("10.1.2.3", "80 -x"), kPortInvalidText},
      {Proxy("10.1.2.3", "+80"), kPortInvalidText},
      // Account and password: any printable character (they reach the commands quoted) but ';',
      // which the second family's settings list cannot carry.
      {Proxy("10.1.2.3", "1080", "-o", "x"), ""},
      {Proxy("10.1.2.3", "1080", "u", "a'b"), ""},
      {Proxy("10.1.2.3", "1080", "u", "$(id)`id`\\\""), ""},
      {Proxy("10.1.2.3", "1080", "u v", "!#%:&|<>*?~{}[]^"), ""},
      {Proxy("10.1.2.3", "1080", "用户", "密码"), ""},
      {Proxy("10.1.2.3", "1080", "u", "a;reboot"), kCredentialInvalidText},
      {Proxy("10.1.2.3", "1080", "u\nid", "x"), kCredentialInvalidText},
      {Proxy("10.1.2.3", "1080", "u", "tab\there"), kCredentialInvalidText},
      {Proxy("10.1.2.3", "1080", "u", "del\x7f"), kCredentialInvalidText},
      {Proxy("10.1.2.3", "1080", "u", "c1\xc2\x85"), kCredentialInvalidText},  // U+0085, a control
      {Proxy("10.1.2.3", "1080", "u", "\xff\xfe"), kCredentialInvalidText},    // not UTF-8
      {Proxy("10.1.2.3", "1080", "u", "\xe4\xbd"), kCredentialInvalidText},    // a cut character
      {Proxy("10.1.2.3", "1080", "u", "\xc0\xbb"), kCredentialInvalidText},    // ';' in an overlong form
      // As long as SOCKS5 takes them (255 bytes each), and nothing longer.
      {Proxy("10.1.2.3", "1080", std::string(255, 'a'), std::string(255, 'p')), ""},
      {Proxy("10.1.2.3", "1080", std::string(256, 'a'), "p"), "用户名超过255个字节"},
      {Proxy("10.1.2.3", "1080", "u", std::string(252, 'p') + "密"), ""},  // 252 + 3 bytes
      {Proxy("10.1.2.3", "1080", "u", std::string(253, 'p') + "密"), "密码超过255个字节"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_proxy(c.proxy), c.message) << c.proxy.ipAddress << " " << c.proxy.serverPort << " "
                                                << c.proxy.account << " " << c.proxy.password;
    EXPECT_EQ(CheckedProxy::From(c.proxy) != nullptr, std::string(c.message).empty());
  }
}

TEST(ProxyRequests, BindBodiesTakeOnlyCheckedValues) {
  PadProxyInfo phone;
  phone.instanceCode = "AC00001";
  phone.instanceId = "50001";
  // The phone row still holds what it was bound with before the proxy was changed: the commands and
  // the record list take the proxy's values.
  phone.proxyIp = "10.1.2.3";
  phone.serverPort = "1080";
  phone.account = "old";
  phone.password = "stale";
  // Connect: the three families' commands with the checked values and the configured resolver.
  Json::Value b = Parse(bind_body(phone, Proxy("10.1.2.3", "1080", "u1", "p-1"), true, "9.9.9.9"));
  ASSERT_TRUE(b.isObject());
  EXPECT_EQ(b["appUserInstanceProxyIpRecordList"][0]["account"].asString(), "u1");
  EXPECT_EQ(b["appUserInstanceProxyIpRecordList"][0]["password"].asString(), "p-1");
  EXPECT_EQ(b["appUserInstanceProxyIpRecordList"][0]["instanceCode"].asString(), "AC00001");
  EXPECT_EQ(b["operationType"].asInt(), 0);
  EXPECT_EQ(b["ids"][0].asString(), "50001");
  EXPECT_FALSE(b["appUserInstanceProxyIpRecordList"][0].isMember("id")) << "no binding record yet";
  EXPECT_EQ(b["hwScriptContent"].asString(), "proxy -r socks5 -a 10.1.2.3 -p 1080 -s u1 -k p-1 -e");
  EXPECT_EQ(b["intelligentScriptContent"].asString(),
            "gm config -a 'proxy.enabled=true;proxy.host=10.1.2.3;proxy.port=1080;proxy.protocol=socks5;proxy.user=u1;"
            "proxy.password=p-1;proxy.originalTargetHost=false'");
  EXPECT_NE(b["bdScriptContent"].asString().find("-a proxy.dns=9.9.9.9 -a proxy.dnsType=tcp"), std::string::npos);
  // An account and a password of any printable characters reach each command whole and quoted
  // (the password ends in a backslash and a quote).
  b = Parse(bind_body(phone, Proxy("10.1.2.3", "1080", "it's me", "p!#%:$(id)`x` \\'"), true, "8.8.8.8"));
  EXPECT_EQ(b["hwScriptContent"].asString(),
            "proxy -r socks5 -a 10.1.2.3 -p 1080 -s 'it'\\''s me' -k 'p!#%:$(id)`x` \\'\\''' -e");
  EXPECT_NE(b["bdScriptContent"].asString().find(
                " -a proxy.user='it'\\''s me' -a proxy.pass='p!#%:$(id)`x` \\'\\''' -a proxy.udp=true"),
            std::string::npos)
      << b["bdScriptContent"].asString();
  EXPECT_EQ(b["intelligentScriptContent"].asString(),
            "gm config -a 'proxy.enabled=true;proxy.host=10.1.2.3;proxy.port=1080;proxy.protocol=socks5;"
            "proxy.user=it'\\''s me;proxy.password=p!#%:$(id)`x` \\'\\'';proxy.originalTargetHost=false'");
  EXPECT_EQ(b["appUserInstanceProxyIpRecordList"][0]["password"].asString(), "p!#%:$(id)`x` \\'")
      << "the record keeps the value itself";
  // A proxy without account and password: each command still has a word for both.
  b = Parse(bind_body(phone, Proxy("10.1.2.3", "1080"), true, "8.8.8.8"));
  EXPECT_EQ(b["hwScriptContent"].asString(), "proxy -r socks5 -a 10.1.2.3 -p 1080 -s '' -k '' -e");
  // A resolver that is not an address falls back.
  b = Parse(bind_body(phone, Proxy("10.1.2.3", "1080"), true, "1.1.1.1;reboot"));
  EXPECT_NE(b["bdScriptContent"].asString().find("proxy.dns=8.8.8.8 "), std::string::npos);
  // Values that fail the check give no body at all for a connect.
  for (const auto& p : {Proxy("1.2.3.4 ;reboot", "1080"), Proxy("10.1.2.3", "1080", "u", "a;reboot"),
                        Proxy("10.1.2.3", "1080; id")})
    EXPECT_EQ(bind_body(phone, p, true, "8.8.8.8"), "") << p.ipAddress << p.serverPort << p.password;
  // A disconnect of a proxy no longer listed: the fixed commands, empty values, the record's id.
  phone.id = 77;
  b = Parse(bind_body(phone, ProxyIpInfo{}, false, "8.8.8.8"));
  EXPECT_EQ(b["operationType"].asInt(), 1);
  EXPECT_EQ(b["bdScriptContent"].asString(), "dg config -a proxy.enabled=false");
  EXPECT_EQ(b["intelligentScriptContent"].asString(), "gm config -d 'proxy.*'");
  EXPECT_EQ(b["hwScriptContent"].asString(), "proxy -c -x");
  EXPECT_EQ(b["appUserInstanceProxyIpRecordList"][0]["id"].asInt(), 77);
  EXPECT_EQ(b["appUserInstanceProxyIpRecordList"][0]["proxyIp"].asString(), "");
}

TEST(ProxyRequests, ListBodiesRepliesAndGroups) {
  ProxyIpInfo stored = Proxy("10.0.0.5", "1080", "a", "b");
  stored.id = 12;
  stored.serverName = "节点\"1\"";
  Json::Value add = Parse(add_proxies_body({Proxy("10.0.0.6", "1081"), stored}, 9007199254740993LL));
  ASSERT_EQ(add.size(), 2u);
  EXPECT_FALSE(add[0].isMember("id")) << "a new record is added";
  EXPECT_EQ(add[1]["id"].asInt(), 12) << "a stored one is updated";
  EXPECT_EQ(add[1]["userId"].asInt64(), 9007199254740993LL);
  EXPECT_EQ(add[1]["serverName"].asString(), "节点\"1\"");
  EXPECT_EQ(delete_proxies_body({3, 4}), "[3,4]");
  EXPECT_EQ(add_proxies_body({}, 1).find('\n'), std::string::npos);

  // Two rows of one address and port: one proxy with the later row's values.
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::shared_ptr<ProxyIpInfo>> proxies;
  read_proxy_rows(Parse(R"({"code":200,"rows":[
      {"id":"4","serverName":"a","ipAddress":"10.0.0.5","serverPort":"1080","account":"x","password":"y","ipProxyCount":2},
      {"id":"5","ipAddress":"","serverPort":"1"}, 7,
      {"id":"6","serverName":"b","ipAddress":"10.0.0.7","serverPort":"1080","ipProxyCount":0},
      {"id":"9","serverName":"c","ipAddress":"10.0.0.5","serverPort":"1080","account":"x2","password":"y2","ipProxyCount":3}]})"),
                  keys, proxies);
  EXPECT_EQ(keys, (std::vector<std::string>{"10.0.0.5:1080", "10.0.0.7:1080"}));
  EXPECT_EQ(proxies["10.0.0.5:1080"]->id, 9);
  EXPECT_EQ(proxies["10.0.0.5:1080"]->serverName, "c");
  EXPECT_EQ(proxies["10.0.0.5:1080"]->ipProxyCount, 3);
  EXPECT_EQ(proxies["10.0.0.7:1080"]->listPos, 1);

  std::unordered_map<std::string, std::shared_ptr<PadProxyInfo>> phones;
  phones["AC1"] = std::make_shared<PadProxyInfo>();
  phones["AC2"] = std::make_shared<PadProxyInfo>();
  EXPECT_EQ(read_binding_rows(Parse(R"({"rows":[{"instanceCode":"AC2","id":"31","proxyIp":"10.0.0.5","serverPort":"1080"},
      {"instanceCode":"AC9","id":"1"}]})"), phones), 1);
  EXPECT_TRUE(phones["AC2"]->bound);
  EXPECT_EQ(phones["AC2"]->id, 31);
  EXPECT_FALSE(phones["AC1"]->bound);

  struct Case {
    int phones;
    std::vector<size_t> sizes;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {1}}, Case{9, {3, 3, 3}}, Case{10, {3, 3, 3, 1}}}) {
    std::vector<int> items(static_cast<size_t>(c.phones));
    std::vector<size_t> sizes;
    for (const auto& g : bind_groups(items)) sizes.push_back(g.size());
    EXPECT_EQ(sizes, c.sizes) << c.phones;
  }
  EXPECT_EQ(masked("secret"), "******");
  EXPECT_EQ(masked(""), "");
}

// The numbers of proxy rows and bindings fed values out of the range of their 32-bit fields and of
// other kinds: the row is read with no id and no count, never the JSON library's exception.
TEST(ProxyRequests, HostileNumbersInRowsReadAsAbsent) {
  for (const std::string& value : hostile::Numbers()) {
    SCOPED_TRACE(value);
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::shared_ptr<ProxyIpInfo>> proxies;
    read_proxy_rows(Parse(hostile::With(R"({"rows":[{"id":@,"ipAddress":"10.0.0.5","serverPort":"1080","ipProxyCount":@}]})",
                                        value)),
                    keys, proxies);
    ASSERT_EQ(keys, std::vector<std::string>{"10.0.0.5:1080"});
    EXPECT_EQ(proxies["10.0.0.5:1080"]->id, -1) << "no id: never sent";
    EXPECT_EQ(proxies["10.0.0.5:1080"]->ipProxyCount, 0);

    std::unordered_map<std::string, std::shared_ptr<PadProxyInfo>> phones;
    phones["AC1"] = std::make_shared<PadProxyInfo>();
    EXPECT_EQ(read_binding_rows(Parse(hostile::With(R"({"rows":[{"instanceCode":"AC1","id":@,"proxyIp":"10.0.0.5"}]})", value)),
                                phones),
              1);
    EXPECT_EQ(phones["AC1"]->id, -1) << "no id: never sent";
  }
}

TEST(ProxyLists, FormatsAndTextLines) {
  struct Format {
    const char* path;
    ListFormat format;
  };
  for (const Format& f : {Format{"/d/list.xlsx", ListFormat::kWorkbook}, Format{"/d/LIST.XLSX", ListFormat::kWorkbook},
                          Format{"/d/proxies.xls.txt", ListFormat::kText}, Format{"/d/old.xls", ListFormat::kRefused},
                          Format{"/d.xlsx/list", ListFormat::kText}, Format{"/d/list.txt", ListFormat::kText}})
    EXPECT_EQ(list_format(f.path), f.format) << f.path;
  struct Line {
    const char* text;
    std::vector<std::string> fields;
  };
  const Line lines[] = {
      {"10.0.0.5|1080|user|pa-ss", {"10.0.0.5", "1080", "user", "pa-ss"}},  // '-' kept in a password
      {"10.0.0.5---1080---user---pa-ss", {"10.0.0.5", "1080", "user", "pa-ss"}},
      {"a-host.example---1080", {"a-host.example", "1080"}},  // and in a host name
      {"name||10.0.0.5|1080|", {"name", "10.0.0.5", "1080"}},
      {"10.0.0.5", {"10.0.0.5"}},
      {" 10.0.0.5 | 1080 \r", {"10.0.0.5", "1080"}},
  };
  for (const auto& l : lines) EXPECT_EQ(text_fields(l.text), l.fields) << l.text;
}

TEST(ProxyLists, ImportRows) {
  const std::set<std::string> listed = {"10.0.0.9:1080"};
  ImportResult r;
  const std::vector<std::vector<std::string>> rows = {
      {"服务器名称(可不填),IP地址,端口,账号,密码"},             // a header: one field
      {"10.0.0.1", "1080"},                                        // A
      {"10.0.0.1", "1080"},                                        // a repeat within the file: dropped
      {"10.0.0.1", "1080", "again"},                               // the same key once more
      {"节点", "10.0.0.2", "1081", "u", "p"},                      // B with account and password
      {"节点", "10.0.0.3", "1082", "u"},                           // B: an account alone is not kept
      {"10.0.0.9", "1080"},                                        // already listed
      {"10.0.0.4", "1080", "u", "a;reboot"},                       // fails the check
      {"1.2.3.4 ;reboot", "1080"},                                 // no layout
      {"x", "y", "z"},                                             // no layout
  };
  for (const auto& row : rows) import_row(row, listed, r);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0].ipAddress, "10.0.0.1");
  EXPECT_EQ(r.records[1].serverName, "节点");
  EXPECT_EQ(r.records[1].password, "p");
  EXPECT_EQ(r.records[2].account, "");
  EXPECT_EQ(r.records[2].id, -1);
  EXPECT_EQ(r.repeated, 1);
  EXPECT_EQ(r.refused, 1);
  // A value longer than its field: named, and nothing of the row taken or counted.
  EXPECT_EQ(import_row({"10.0.0.6", "1080", std::string(256, 'a'), "p"}, listed, r), "用户名超过255个字节");
  EXPECT_EQ(import_row({"10.0.0.6", "1080", std::string(255, 'a'), "p"}, listed, r), "");
  EXPECT_EQ(r.records.size(), 4u);
  EXPECT_EQ(r.refused, 1);

  // 500 in all is allowed, 501 is not.
  ImportResult twenty, twentyOne;
  for (int i = 0; i < 21; ++i) {
    if (i < 20) import_row({"10.1.0." + std::to_string(i), "1080"}, {}, twenty);
    import_row({"10.1.0." + std::to_string(i), "1080"}, {}, twentyOne);
  }
  EXPECT_TRUE(import_fits(twenty, 480));
  EXPECT_FALSE(import_fits(twentyOne, 480));
  EXPECT_TRUE(import_fits(ImportResult{}, 500)) << "an empty file confirms 0 found";
}

// A server name that is a host name itself: the row is read as named when an address stands where
// the port would and a port follows it; a host name with its port stays an address row.
TEST(ProxyLists, AServerNameThatIsAHostNameIsReadAsAName) {
  struct Case {
    std::vector<std::string> row;
    std::string name, address, port, account;
  };
  const Case cases[] = {
      {{"proxy.provider.com", "203.0.113.5", "1080", "u", "p"}, "proxy.provider.com", "203.0.113.5", "1080", "u"},
      {{"gw.example.net", "proxy.example.org", "1081"}, "gw.example.net", "proxy.example.org", "1081", ""},
      {{"proxy.provider.com", "1080"}, "", "proxy.provider.com", "1080", ""},
      {{"proxy.provider.com", "1080", "u", "p"}, "", "proxy.provider.com", "1080", "u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row[0] + "|" + c.row[1]);
    ImportResult r;
    EXPECT_EQ(import_row(c.row, {}, r), "");
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].serverName, c.name);
    EXPECT_EQ(r.records[0].ipAddress, c.address);
    EXPECT_EQ(r.records[0].serverPort, c.port);
    EXPECT_EQ(r.records[0].account, c.account);
  }
}

TEST(ProxyLists, TextTemplateReadBack) {
  const std::string t = text_template();
  EXPECT_NE(t.back(), '\n') << "no line end after the last line";
  std::istringstream in(t);
  ImportResult r;
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) import_row(text_fields(line), {}, r);
  EXPECT_EQ(lines, 3);
  ASSERT_EQ(r.records.size(), 2u) << "both samples, read by name first";
  EXPECT_FALSE(r.records[0].serverName.empty());
  EXPECT_NE(r.records[0].ipAddress, r.records[1].ipAddress);
  EXPECT_EQ(r.records[0].password, r.records[1].password);
}

// A workbook written by another program (openpyxl): a sheet not named Sheet1 that is not the
// first part, inline and shared strings, numbers, a skipped cell.
std::string OpenpyxlWorkbook() {
  const std::string path = Dir() + "/other.xlsx";
  const std::string script =
      "import openpyxl,sys\n"
      "wb=openpyxl.Workbook()\n"
      "ws=wb.active\n"
      "ws.title='代理'\n"
      "ws.append(['服务器名称(可不填)','IP地址','端口','账号','密码'])\n"
      "ws.append(['东京','10.3.0.1',1080,'u1','p-1'])\n"
      "ws['A3']='10.3.0.2'; ws['B3']=1081; ws['D3']='skip C'\n"
      "wb.create_sheet('second').append(['10.9.9.9',1])\n"
      "wb.save(sys.argv[1])\n";
  std::ofstream(Dir() + "/make.py") << script;
  const std::string cmd = "/usr/bin/python3 '" + Dir() + "/make.py' '" + path + "'";
  return system(cmd.c_str()) == 0 ? path : std::string();
}

TEST(ProxyLists, WorkbooksFromBothWritersReadBack) {
  const std::string mine = Dir() + "/template.xlsx";
  ASSERT_TRUE(write_workbook_template(mine));
  std::vector<std::vector<std::string>> rows;
  std::string error;
  ASSERT_TRUE(read_workbook(mine, rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "IP地址");
  ImportResult r;
  for (const auto& row : rows) import_row(row, {}, r);
  ASSERT_EQ(r.records.size(), 1u) << "the template's one sample";
  EXPECT_FALSE(r.records[0].serverName.empty());

  const std::string other = OpenpyxlWorkbook();
  ASSERT_FALSE(other.empty()) << "python3-openpyxl";
  ASSERT_TRUE(read_workbook(other, rows, &error)) << error;
  ASSERT_EQ(rows.size(), 3u) << "the first sheet only";
  EXPECT_EQ(rows[1], (std::vector<std::string>{"东京", "10.3.0.1", "1080", "u1", "p-1"})) << "numbers as text";
  EXPECT_EQ(rows[2], (std::vector<std::string>{"10.3.0.2", "1081", "", "skip C"})) << "the skipped cell stays empty";
}

TEST(ProxyLists, BrokenWorkbooksAreRefused) {
  std::vector<std::vector<std::string>> rows;
  std::string error;
  std::ofstream(Dir() + "/text.xlsx") << "10.0.0.1|1080\n";
  EXPECT_FALSE(read_workbook(Dir() + "/text.xlsx", rows, &error));
  EXPECT_FALSE(read_workbook(Dir() + "/missing.xlsx", rows, &error));
  // Zips made by python: no sheet; a part that unpacks past 16 MiB; more than 10,000 rows.
  const std::string script =
      "import zipfile,sys\n"
      "d=sys.argv[1]\n"
      "wb='<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>'\n"
      "with zipfile.ZipFile(d+'/nosheet.xlsx','w') as z: z.writestr('xl/workbook.xml','<workbook><sheets/></workbook>')\n"
      "with zipfile.ZipFile(d+'/bomb.xlsx','w',zipfile.ZIP_DEFLATED) as z:\n"
      "  z.writestr('xl/workbook.xml',wb)\n"
      "  z.writestr('xl/worksheets/sheet1.xml','<worksheet><sheetData>'+' '*(17<<20)+'</sheetData></worksheet>')\n"
      "rows=''.join('<row><c t=\"inlineStr\"><is><t>10.0.0.1</t></is></c><c><v>1080</v></c></row>' for i in range(10001))\n"
      "with zipfile.ZipFile(d+'/long.xlsx','w',zipfile.ZIP_DEFLATED) as z:\n"
      "  z.writestr('xl/workbook.xml',wb)\n"
      "  z.writestr('xl/worksheets/sheet1.xml','<worksheet><sheetData>'+rows+'</sheetData></worksheet>')\n";
  std::ofstream(Dir() + "/broken.py") << script;
  ASSERT_EQ(system(("/usr/bin/python3 '" + Dir() + "/broken.py' '" + Dir() + "'").c_str()), 0);
  struct Case {
    const char* file;
    const char* error;
  };
  for (const Case& c : {Case{"nosheet.xlsx", "no sheet"}, Case{"bomb.xlsx", "part too large"},
                        Case{"long.xlsx", "too many rows"}}) {
    rows.assign(3, {"x"});
    EXPECT_FALSE(read_workbook(Dir() + "/" + c.file, rows, &error)) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
    EXPECT_TRUE(rows.empty()) << c.file << ": nothing to send";
  }
}

// Workbooks without bounds: a cell far to the right on every row (column XFD) takes no room, and
// a sheet of more cells than a list can use is refused before it is parsed.
TEST(ProxyLists, WorkbooksReadOnlyTheColumnsAListUses) {
  const std::string script =
      "import zipfile,sys\n"
      "d=sys.argv[1]\n"
      "wb='<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>'\n"
      "def book(name,rows):\n"
      "  with zipfile.ZipFile(d+'/'+name,'w',zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('xl/workbook.xml',wb)\n"
      "    z.writestr('xl/worksheets/sheet1.xml','<worksheet><sheetData>'+''.join(rows)+'</sheetData></worksheet>')\n"
      "def far(i): return ('<row r=\"%d\"><c r=\"A%d\" t=\"inlineStr\"><is><t>10.4.%d.%d</t></is></c>'\n"
      "  '<c r=\"B%d\"><v>1080</v></c><c r=\"XFD%d\" t=\"inlineStr\"><is><t>x</t></is></c></row>') % (i,i,i//250,i%250+1,i,i)\n"
      "book('far20.xlsx',[far(i) for i in range(1,21)])\n"
      "book('far10000.xlsx',[far(i) for i in range(1,10001)])\n"
      "book('cells.xlsx',['<row>'+'<c><v>1</v></c>'*21+'</row>' for i in range(10000)])\n";
  std::ofstream(Dir() + "/far.py") << script;
  ASSERT_EQ(system(("/usr/bin/python3 '" + Dir() + "/far.py' '" + Dir() + "'").c_str()), 0);
  struct Case {
    const char* file;
    bool read;
    size_t rows;
    const char* error;
  };
  // In this order: the small sheet shows a row as wide as the sheet before the large one is tried.
  const Case cases[] = {
      {"far20.xlsx", true, 20, ""},
      {"far10000.xlsx", true, 10000, ""},
      {"cells.xlsx", false, 0, "too many cells"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_EQ(read_workbook(Dir() + "/" + c.file, rows, &error), c.read) << error;
    ASSERT_EQ(rows.size(), c.rows);
    if (!c.read) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    for (const auto& row : rows) ASSERT_LE(row.size(), kWorkbookColumns);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"10.4.0.2", "1080"}));
  }
}

// One import file read by its format: texts keep the blanks inside a value, a text list over
// 16 MiB is refused, reading stops once the import is too large anyway, and every failure of a
// workbook has its message.
TEST(ProxyLists, ImportFilesAreBoundedAndSayWhyTheyAreRefused) {
  const std::string line = "Hong Kong node|10.5.0.1|1080|u|p\r\n";
  std::string many;
  for (int i = 0; i < 600; ++i) many += "10.6." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "|1080\n";
  struct Case {
    const char* name;
    std::string path;
    std::string refusal;
    size_t records;
  };
  const Case cases[] = {
      {"blanks inside a name", WriteFile("hk.txt", line + "Tokyo  West---10.5.0.2---1081\n"), "", 2},
      {"exactly 16 MiB", WriteFile("full.txt", line + std::string(kMaxTextList - line.size(), '\n')), "", 1},
      {"one byte over", WriteFile("over.txt", line + std::string(kMaxTextList - line.size() + 1, '\n')),
       kTextTooLargeText, 0},
      {"more than any import may hold", WriteFile("many.txt", many), "", kMaxProxies + 1},
      {"an unreadable text file has no rows", Dir() + "/missing.txt", "", 0},
      {"an old workbook", WriteFile("old.xls", "whatever"), kXlsRefusedText, 0},
      {"not a workbook", WriteFile("broken.xlsx", "not a zip"), kWorkbookFailedText, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportResult r;
    r.repeated = 7;
    EXPECT_EQ(read_import_file(c.path, {"10.9.9.9:1080"}, r), c.refusal);
    EXPECT_EQ(r.records.size(), c.records);
    if (c.refusal.empty() && c.records == 2) {
      EXPECT_EQ(r.records[0].serverName, "Hong Kong node");
      EXPECT_EQ(r.records[0].password, "p");
      EXPECT_EQ(r.records[1].serverName, "Tokyo  West");
      EXPECT_EQ(r.repeated, 0) << "a fresh result";
    }
  }
}


// Zips made by python for the cases below: book(name, sheet XML, shared strings XML or None, stored
// instead of deflated) under the usual workbook.
constexpr char kBookScript[] =
    "import zipfile,sys\n"
    "d=sys.argv[1]\n"
    "wb='<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>'\n"
    "def book(name,sheet,strings=None,stored=False):\n"
    "  with zipfile.ZipFile(d+'/'+name,'w',zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED) as z:\n"
    "    z.writestr('xl/workbook.xml',wb)\n"
    "    z.writestr('xl/worksheets/sheet1.xml',sheet)\n"
    "    if strings is not None: z.writestr('xl/sharedStrings.xml',strings)\n"
    "def ws(rows): return '<worksheet><sheetData>'+''.join(rows)+'</sheetData></worksheet>'\n"
    "def sst(items): return '<sst>'+''.join('<si><t>'+t+'</t></si>' for t in items)+'</sst>'\n"
    "shared5='<row>'+'<c t=\"s\"><v>0</v></c>'*5+'</row>'\n";

void MakeBooks(const std::string& name, const std::string& body) {
  std::ofstream(Dir() + "/" + name + ".py") << kBookScript << body;
  ASSERT_EQ(system(("/usr/bin/python3 '" + Dir() + "/" + name + ".py' '" + Dir() + "'").c_str()), 0);
}

// Small files that unpack into what no list needs: one shared string of 1 MiB shown in every cell,
// a string short enough for a cell shown so often that the sheet yields megabytes, a long inline
// cell, cells the XML reader cannot take ("<c\v/>" is no tag), a document type, nesting without
// end, a tag longer than any a workbook writes, more namespace declarations in scope than the reader
// keeps. Each is refused with no rows; long text in a column
// a list does not use, or in a string no used cell shows, is no reason to refuse.
TEST(ProxyLists, HostileWorkbooksAreRefusedBeforeTheyGrow) {
  MakeBooks("hostile",
            "book('huge_shared.xlsx',ws([shared5]*300),sst(['x'*(1<<20)]))\n"
            "book('huge_shared_10000.xlsx',ws([shared5]*10000),sst(['x'*(1<<20)]))\n"
            "book('yield.xlsx',ws([shared5]*10000),sst(['y'*200]))\n"
            "book('long_inline.xlsx',ws(['<row><c t=\"inlineStr\"><is><t>'+'z'*256+'</t></is></c></row>']))\n"
            "book('long_number.xlsx',ws(['<row><c><v>'+'1'*256+'</v></c></row>']))\n"
            "book('vt_cells.xlsx',ws(['<row>'+'<c\\v/>'*250000+'</row>']))\n"
            "book('ff_cells.xlsx',ws(['<row>'+'<c\\f/>'*10+'</row>']))\n"
            "book('doctype.xlsx','<!DOCTYPE w [<!ENTITY a \"'+'b'*64+'\">]>'+ws(['<row><c t=\"inlineStr\"><is><t>&a;</t></is></c></row>']))\n"
            "book('deep.xlsx','<worksheet><sheetData>'+'<x>'*100+'</x>'*100+'</sheetData></worksheet>')\n"
            "book('long_tag.xlsx',ws(['<row spans=\"'+'1'*(70<<10)+'\"><c><v>1</v></c></row>']))\n"
            "book('far_long.xlsx',ws(['<row><c r=\"A1\"><v>1</v></c><c r=\"F1\" t=\"inlineStr\"><is><t>'+'z'*5000+'</t></is></c>'\n"
            "  '<c r=\"G1\" t=\"s\"><v>1</v></c></row>']),sst(['short','x'*(1<<20)]))\n"
            "book('full_cell.xlsx',ws(['<row><c t=\"inlineStr\"><is><t>'+'节'*255+'</t></is></c></row>']))\n"
            "decl=lambda n,k: ' '.join('xmlns:p%d_%d=\"u\"' % (n,i) for i in range(k))\n"
            "book('declarations.xlsx','<worksheet '+decl(0,1)+'><sheetData>'+''.join('<e %s>' % decl(n,1024) for n in range(1,5))\n"
            "  +'</e>'*4+'</sheetData></worksheet>')\n"
            "book('declarations_4096.xlsx','<worksheet'+decl(0,0)+'><sheetData>'+''.join('<e %s>' % decl(n,1024) for n in range(1,5))\n"
            "  +'</e>'*4+'<row><c><v>1</v></c></row></sheetData></worksheet>')\n");
  struct Case {
    const char* file;
    const char* error;  // "" when the workbook is read
  };
  const Case cases[] = {
      {"huge_shared.xlsx", "cell too long"},
      {"huge_shared_10000.xlsx", "cell too long"},
      {"yield.xlsx", "too much text"},
      {"long_inline.xlsx", "cell too long"},
      {"long_number.xlsx", "cell too long"},
      {"vt_cells.xlsx", "broken sheet"},
      {"ff_cells.xlsx", "broken sheet"},
      {"doctype.xlsx", "broken sheet"},
      {"deep.xlsx", "broken sheet"},
      {"long_tag.xlsx", "broken sheet"},
      {"far_long.xlsx", ""},
      {"full_cell.xlsx", ""},
      {"declarations.xlsx", "broken sheet"},
      {"declarations_4096.xlsx", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::vector<std::string>> rows(3, {"x"});
    std::string error;
    const bool read = read_workbook(Dir() + "/" + c.file, rows, &error);
    EXPECT_EQ(read, *c.error == '\0') << error;
    if (!read) {
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(rows.empty());
      ImportResult r;
      EXPECT_EQ(read_import_file(Dir() + "/" + c.file, {}, r), kWorkbookFailedText);
      EXPECT_TRUE(r.records.empty());
    } else {
      EXPECT_EQ(rows.size(), 1u);
    }
  }
  std::vector<std::vector<std::string>> rows;
  std::string error;
  ASSERT_TRUE(read_workbook(Dir() + "/far_long.xlsx", rows, &error)) << error;
  EXPECT_EQ(rows[0], std::vector<std::string>{"1"});
  ASSERT_TRUE(read_workbook(Dir() + "/full_cell.xlsx", rows, &error)) << error;
  EXPECT_EQ(rows[0][0].size(), 255u * 3) << "characters are counted, not bytes";
}

// What the XML of a part may hold, read as its writer meant: references, CDATA, comments and
// instructions, single quotes, CR LF line ends, a byte-order mark, rich text and phonetic runs.
// The parts reach the reader in pieces as they unpack; the same sheet is written stored with its
// cell moved byte by byte across the first piece's end, so that a tag, a reference, a CDATA section
// and a line end are cut in every place.
TEST(ProxyLists, WorkbookXmlReadAsWritten) {
  MakeBooks("xmlforms",
            "cell=('<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>a&amp;b&#x4E1C;&#20140;&lt;</t></is></c>'\n"
            "  \"<c r='B4' t='inlineStr'><is><t><![CDATA[x<y&z]]></t></is></c><!-- a note -->\"\n"
            "  '<c r=\"C4\" t=\"s\"><v>1</v></c><c r=\"D4\" t=\"inlineStr\"><is><t>l1\\r\\nl2</t></is></c>'\n"
            "  '<c r=\"E4\" t=\"s\"><v> 0</v></c></row>')\n"
            "strings=('\\ufeff<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\r\\n<sst><si><t>plain</t></si>'\n"
            "  '<si><r><t>ri</t></r><r><rPr/><t>ch</t></r><rPh><t>ignored</t></rPh></si></sst>').encode('utf-8')\n"
            "book('forms.xlsx','<?xml version=\"1.0\"?>\\n'+ws([cell]),strings)\n"
            "for shift in range(len(cell)+1):\n"
            "  book('cut%d.xlsx'%shift,ws([' '*(65536-22-shift),cell]),strings,True)\n"
            "print(len(cell)+1,file=open(d+'/cuts','w'))\n"
            "book('inline_runs.xlsx',ws(['<row><c t=\"inlineStr\"><is><r><t>in</t></r><r><rPr/><t>line</t></r>'\n"
            "  '<rPh><t>ignored</t></rPh></is></c></row>']))\n");
  const std::vector<std::string> expected = {"a&b东京<", "x<y&z", "rich", "l1\nl2", "plain"};
  std::vector<std::vector<std::string>> rows;
  std::string error;
  ASSERT_TRUE(read_workbook(Dir() + "/forms.xlsx", rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], expected);
  int cuts = 0;
  std::ifstream(Dir() + "/cuts") >> cuts;
  ASSERT_GT(cuts, 200);
  for (int shift = 0; shift < cuts; ++shift) {
    SCOPED_TRACE(shift);
    ASSERT_TRUE(read_workbook(Dir() + "/cut" + std::to_string(shift) + ".xlsx", rows, &error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], expected);
  }
  ASSERT_TRUE(read_workbook(Dir() + "/inline_runs.xlsx", rows, &error)) << error;
  EXPECT_EQ(rows, std::vector<std::vector<std::string>>{{"inline"}});
}

// ---- workbooks as spreadsheet programs write them ----

constexpr char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The same two as a workbook saved as "Strict Open XML" names them.
constexpr char kStrictMainNs[] = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr char kStrictRelNs[] = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// text with each '@' made the prefix of an element ("x:" when prefixed) and each '^' the prefix's
// declaration (":x"); "M" and "R" in quotes name the SpreadsheetML and relationships namespaces.
std::string Xml(std::string text, bool prefixed) {
  std::string out;
  for (char c : text) {
    if (c == '@') out += prefixed ? "x:" : "";
    else if (c == '^') out += prefixed ? ":x" : "";
    else out += c;
  }
  for (auto [mark, ns] : {std::pair{"\"M\"", kMainNs}, std::pair{"\"R\"", kRelNs}})
    for (size_t at; (at = out.find(mark)) != std::string::npos;) out.replace(at, 3, "\"" + std::string(ns) + "\"");
  return out;
}

// A relationships part: each item Id, Type (the last segment of the officeDocument type), Target.
std::string Rels(std::initializer_list<std::array<const char*, 3>> items) {
  std::string x = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& i : items)
    x += std::string("<Relationship Id=\"") + i[0] + "\" Type=\"" + kRelNs + "/" + i[1] + "\" Target=\"" + i[2] + "\"/>";
  return x + "</Relationships>";
}

using Parts = std::vector<std::pair<std::string, std::string>>;

// The parts written into a zip at path (deflated, in this order); false when it could not be written.
bool ZipParts(const std::string& path, const Parts& parts) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const auto& [name, bytes] : parts) {
    zip_fileinfo info{};
    ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0) == ZIP_OK &&
         zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
    ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// The template as a spreadsheet program saves it: the header and one sample, their texts shared
// strings, the port a number, with a content-types part, the package's and the workbook's relations
// and a styles part. Each of the three SpreadsheetML parts is written with its elements under a
// prefix ("<x:row>") or in the default namespace, as its flag says.
Parts TemplateBook(bool bookPrefixed, bool sheetPrefixed, bool stringsPrefixed) {
  return {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels", Rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml",
       Xml("<@workbook xmlns^=\"M\" xmlns:r=\"R\"><@sheets><@sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
           "</@sheets></@workbook>", bookPrefixed)},
      {"xl/_rels/workbook.xml.rels", Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                           {"rId2", "styles", "styles.xml"},
                                           {"rId3", "sharedStrings", "sharedStrings.xml"}})},
      {"xl/styles.xml", "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>"},
      {"xl/worksheets/sheet1.xml",
       Xml("<@worksheet xmlns^=\"M\"><@sheetData>"
           "<@row r=\"1\"><@c r=\"A1\" t=\"s\"><@v>0</@v></@c><@c r=\"B1\" t=\"s\"><@v>1</@v></@c>"
           "<@c r=\"C1\" t=\"s\"><@v>2</@v></@c><@c r=\"D1\" t=\"s\"><@v>3</@v></@c><@c r=\"E1\" t=\"s\"><@v>4</@v></@c></@row>"
           "<@row r=\"2\"><@c r=\"A2\" t=\"s\"><@v>5</@v></@c><@c r=\"B2\" t=\"s\"><@v>6</@v></@c>"
           "<@c r=\"C2\"><@v>1080</@v></@c><@c r=\"D2\" t=\"s\"><@v>7</@v></@c><@c r=\"E2\" t=\"s\"><@v>8</@v></@c></@row>"
           "</@sheetData></@worksheet>", sheetPrefixed)},
      {"xl/sharedStrings.xml",
       Xml("<@sst xmlns^=\"M\" count=\"9\" uniqueCount=\"9\"><@si><@t>服务器名称(可不填)</@t></@si><@si><@t>IP地址</@t></@si>"
           "<@si><@t>端口</@t></@si><@si><@t>账号</@t></@si><@si><@t>密码</@t></@si><@si><@t>香港节点</@t></@si>"
           "<@si><@t>192.168.10.20</@t></@si><@si><@t xml:space=\"preserve\">user01</@t></@si><@si><@t>pass01</@t></@si></@sst>",
           stringsPrefixed)},
  };
}

// parts with the named ones replaced (an empty text removes the part) and others added at the end.
Parts With(Parts parts, const Parts& changes) {
  for (const auto& [name, bytes] : changes) {
    auto at = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == name; });
    if (at == parts.end()) parts.emplace_back(name, bytes);
    else if (bytes.empty()) parts.erase(at);
    else at->second = bytes;
  }
  return parts;
}

// text with every from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// parts as a spreadsheet program saves them "Strict": SpreadsheetML's elements, the r:id of the
// sheets and the relationships' types in the Strict namespaces, the workbook saying so. The
// package's own namespaces (content types, relationships parts) stay as they are.
Parts Strict(Parts parts) {
  for (auto& [name, bytes] : parts) {
    bytes = Replaced(Replaced(bytes, kMainNs, kStrictMainNs), kRelNs, kStrictRelNs);
    if (name == "xl/workbook.xml") bytes = Replaced(bytes, "workbook xmlns", "workbook conformance=\"strict\" xmlns");
  }
  return parts;
}

// A sheet of these rows (the elements unprefixed, in the default namespace).
std::string Sheet(const std::string& rows) {
  return Xml("<worksheet xmlns=\"M\"><sheetData>" + rows + "</sheetData></worksheet>", false);
}

// Each workbook states the rows that a spreadsheet program shows for it, or that it is refused as
// damaged: the template with its elements under a prefix (all parts, each part alone), the sheet's
// relation under another prefix, parts under other names and in other folders reached through the
// relations, a chart sheet before the first worksheet, string cells without a value, the template
// saved "Strict" (whole, and each of its namespaces alone), cell references too long for a column,
// and the XML reader's own corners (a CDATA section ending in CR before a line end, a character reference with
// leading zeros, a part in UTF-16, a prefix never declared).
TEST(ProxyLists, WorkbooksAsSpreadsheetProgramsWriteThem) {
  using Rows = std::vector<std::vector<std::string>>;
  const Rows kTemplate = {{"服务器名称(可不填)", "IP地址", "端口", "账号", "密码"},
                          {"香港节点", "192.168.10.20", "1080", "user01", "pass01"}};
  const Parts plain = TemplateBook(false, false, false);
  const std::string other = Sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>10.9.9.9</t></is></c>"
                                  "<c r=\"B1\"><v>1</v></c></row>");
  struct Case {
    const char* name;
    Parts parts;
    Rows rows;
    const char* error;  // "" when the workbook is read
  };
  const Case cases[] = {
      {"the template in the default namespace", plain, kTemplate, ""},
      {"every part prefixed", TemplateBook(true, true, true), kTemplate, ""},
      {"the workbook alone prefixed", TemplateBook(true, false, false), kTemplate, ""},
      {"the sheet alone prefixed", TemplateBook(false, true, false), kTemplate, ""},
      {"the strings alone prefixed", TemplateBook(false, false, true), kTemplate, ""},
      {"elements declaring their own prefixes",
       With(plain, {{"xl/worksheets/sheet1.xml",
                     Xml("<a:worksheet xmlns:a=\"M\"><b:sheetData xmlns:b=\"M\">"
                         "<c:row xmlns:c=\"M\" r=\"1\"><c:c r=\"A1\" t=\"s\"><c:v>0</c:v></c:c>"
                         "<a:c xmlns:a=\"M\" r=\"B1\" t=\"s\"><a:v>1</a:v></a:c></c:row>"
                         "<b:row r=\"2\"><d:c xmlns:d=\"M\" r=\"A2\" t=\"s\"><d:v>5</d:v></d:c>"
                         "<b:c r=\"B2\" t=\"s\"><b:v>6</b:v></b:c></b:row></b:sheetData></a:worksheet>", false)}}),
       {{"服务器名称(可不填)", "IP地址"}, {"香港节点", "192.168.10.20"}}, ""},
      {"the sheet's relation under another prefix, the first sheet in sheet2.xml",
       With(plain, {{"xl/workbook.xml",
                     Xml("<workbook xmlns=\"M\" xmlns:rel=\"R\"><sheets><sheet name=\"代理\" sheetId=\"2\" rel:id=\"rId4\"/>"
                         "<sheet name=\"Sheet1\" sheetId=\"1\" rel:id=\"rId1\"/></sheets></workbook>", false)},
                    {"xl/_rels/workbook.xml.rels", Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                         {"rId3", "sharedStrings", "sharedStrings.xml"},
                                                         {"rId4", "worksheet", "worksheets/sheet2.xml"}})},
                    {"xl/worksheets/sheet2.xml", plain[5].second},
                    {"xl/worksheets/sheet1.xml", other}}),
       kTemplate, ""},
      {"a renamed strings part",
       With(plain, {{"xl/_rels/workbook.xml.rels", Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                         {"rId3", "sharedStrings", "strings.xml"}})},
                    {"xl/sharedStrings.xml", ""},
                    {"xl/strings.xml", plain[6].second}}),
       kTemplate, ""},
      {"a renamed workbook part",
       With(plain, {{"_rels/.rels", Rels({{"rId1", "officeDocument", "xl/book.xml"}})},
                    {"xl/workbook.xml", ""},
                    {"xl/_rels/workbook.xml.rels", ""},
                    {"xl/book.xml", plain[2].second},
                    {"xl/_rels/book.xml.rels", plain[3].second}}),
       kTemplate, ""},
      {"targets with ./ and from the package's root",
       With(plain, {{"xl/_rels/workbook.xml.rels", Rels({{"rId1", "worksheet", "./worksheets/sheet1.xml"},
                                                         {"rId3", "sharedStrings", "/xl/text/strings.xml"}})},
                    {"xl/sharedStrings.xml", ""},
                    {"xl/text/strings.xml", plain[6].second}}),
       kTemplate, ""},
      {"a chart sheet listed first",
       With(plain, {{"xl/workbook.xml",
                     Xml("<workbook xmlns=\"M\" xmlns:r=\"R\"><sheets><sheet name=\"图表\" sheetId=\"2\" r:id=\"rId5\"/>"
                         "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>", false)},
                    {"xl/_rels/workbook.xml.rels", Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                         {"rId3", "sharedStrings", "sharedStrings.xml"},
                                                         {"rId5", "chartsheet", "chartsheets/sheet1.xml"}})},
                    {"xl/chartsheets/sheet1.xml", Xml("<chartsheet xmlns=\"M\" xmlns:r=\"R\"><sheetViews><sheetView/>"
                                                      "</sheetViews><drawing r:id=\"rId1\"/></chartsheet>", false)}}),
       kTemplate, ""},
      {"string cells without a value",
       With(plain, {{"xl/worksheets/sheet1.xml",
                     Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                           "<row r=\"3\"><c r=\"A3\" t=\"s\"/><c r=\"B3\" t=\"s\"><v>6</v></c><c r=\"C3\"><v>1080</v></c></row>"
                           "<row r=\"4\"><c r=\"A4\" t=\"s\"><v></v></c><c r=\"B4\" t=\"s\"><v>6</v></c><c r=\"C4\"><v>1081</v></c>"
                           "<c r=\"D4\" t=\"s\"><v> </v></c><c r=\"E4\" t=\"s\"><v>x</v></c></row>")}}),
       {{"服务器名称(可不填)", "IP地址"}, {"", "192.168.10.20", "1080"}, {"", "192.168.10.20", "1081", "", ""}}, ""},
      {"a CDATA section ending in CR before a line end",
       With(plain, {{"xl/worksheets/sheet1.xml",
                     Sheet("<row><c t=\"inlineStr\"><is><t><![CDATA[a\r]]>\nb</t></is></c>"
                           "<c t=\"inlineStr\"><is><t><![CDATA[c\r]]>\r\nd</t></is></c></row>")}}),
       {{"a\n\nb", "c\n\nd"}}, ""},
      {"character references with leading zeros",
       With(plain, {{"xl/worksheets/sheet1.xml",
                     Sheet("<row><c r=\"&#x000000041;1\" t=\"inlineStr\"><is><t>&#x000000041;&#0000000066;</t></is></c>"
                           "<c t=\"inlineStr\"><is><t>&#x0000000000000000004E1C;</t></is></c></row>")}}),
       {{"AB", "东"}}, ""},
      {"a sheet in UTF-16 is refused",
       With(plain, {{"xl/worksheets/sheet1.xml", [&] {
                       std::string utf16 = "\xFF\xFE";
                       for (char c : plain[5].second) utf16 += std::string{c, '\0'};  // the sheet is ASCII
                       return utf16;
                     }()}}),
       {}, "broken sheet"},
      {"the template saved Strict", Strict(plain), kTemplate, ""},
      {"the template saved Strict, every part prefixed", Strict(TemplateBook(true, true, true)), kTemplate, ""},
      {"the sheet's relationship alone in the Strict form",
       With(plain, {{"xl/_rels/workbook.xml.rels",
                     Replaced(plain[3].second, std::string(kRelNs) + "/worksheet", std::string(kStrictRelNs) + "/worksheet")}}),
       kTemplate, ""},
      {"the strings' relationship alone in the Strict form",
       With(plain, {{"xl/_rels/workbook.xml.rels", Replaced(plain[3].second, std::string(kRelNs) + "/sharedStrings",
                                                            std::string(kStrictRelNs) + "/sharedStrings")}}),
       kTemplate, ""},
      {"the package's relationship to the workbook alone in the Strict form",
       With(plain, {{"_rels/.rels", Replaced(plain[1].second, kRelNs, kStrictRelNs)}}), kTemplate, ""},
      {"the sheet's r:id alone in the Strict namespace",
       With(plain, {{"xl/workbook.xml", Replaced(plain[2].second, kRelNs, kStrictRelNs)}}), kTemplate, ""},
      {"the sheet alone in the Strict namespace",
       With(plain, {{"xl/worksheets/sheet1.xml", Replaced(plain[5].second, kMainNs, kStrictMainNs)}}), kTemplate, ""},
      {"a Strict workbook whose sheet is related in another namespace is refused",
       With(Strict(plain), {{"xl/_rels/workbook.xml.rels",
                             Replaced(Strict(plain)[3].second, std::string(kStrictRelNs) + "/worksheet",
                                      "http://example.com/relationships/worksheet")}}),
       {}, "no sheet"},
      // A reference of more letters than a column can have (XFD is the last one) is no reference:
      // the cell takes the next column, however many letters it runs to.
      {"cell references of four and more letters",
       With(plain, {{"xl/worksheets/sheet1.xml",
                     Sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c>"
                           "<c r=\"ZZZZZZZZ1\" t=\"inlineStr\"><is><t>b</t></is></c>"
                           "<c r=\"AAAA1\" t=\"inlineStr\"><is><t>c</t></is></c>"
                           "<c r=\"ZZZZZZZZZZZZZZZZZZZZ1\" t=\"inlineStr\"><is><t>d</t></is></c>"
                           "<c r=\"XFD1\" t=\"inlineStr\"><is><t>far</t></is></c></row>")}}),
       {{"a", "b", "c", "d"}}, ""},
      {"a prefix never declared is refused",
       With(plain, {{"xl/worksheets/sheet1.xml", "<x:worksheet><x:sheetData/></x:worksheet>"}}), {}, "broken sheet"},
      {"a prefix used past the element that declared it is refused",
       With(plain, {{"xl/worksheets/sheet1.xml",
                     Xml("<worksheet xmlns=\"M\"><sheetData><x:row xmlns:x=\"M\"/><x:row/></sheetData></worksheet>", false)}}),
       {}, "broken sheet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Dir() + "/spreadsheet-" + std::to_string(&c - cases) + ".xlsx";
    ASSERT_TRUE(ZipParts(path, c.parts));
    Rows rows(3, {"stale"});
    std::string error;
    const bool read = read_workbook(path, rows, &error);
    EXPECT_EQ(read, *c.error == '\0') << error;
    EXPECT_EQ(error, read ? "" : c.error);
    EXPECT_EQ(rows, c.rows);
  }
}

// A value longer than the editor's field can hold is never imported: the import is refused and
// names the line of a text list or the row of the sheet, whatever the rest of the file holds.
TEST(ProxyLists, ImportRefusesValuesLongerThanTheirFieldsAndNamesTheRow) {
  const std::string head = "服务器名称(可不填),IP地址,端口,账号,密码\n10.7.0.1|1080\n";
  std::string name64;
  for (int i = 0; i < 64; ++i) name64 += "节";
  MakeBooks("overlong",
            "def named(n,name): return ('<row r=\"%d\"><c t=\"inlineStr\"><is><t>%s</t></is></c>'\n"
            "  '<c t=\"inlineStr\"><is><t>10.7.1.%d</t></is></c><c><v>1080</v></c></row>') % (n,name,n)\n"
            "book('name65.xlsx',ws([named(1,'ok'),named(7,'n'*65)]))\n"
            "book('name64.xlsx',ws([named(1,'ok'),named(7,'节'*64)]))\n");
  struct Case {
    const char* name;
    std::string path;
    std::string refusal;
    size_t records;
  };
  const Case cases[] = {
      {"a 16 MiB server name", WriteFile("huge_name.txt", head + std::string((16 << 20) - 100, 'n') + "|10.7.0.2|1080\n"),
       "第3行的服务器名称超过64个字符，请修改后再导入", 0},
      {"a name of 65", WriteFile("name65.txt", head + std::string(65, 'n') + "|10.7.0.2|1080\n"),
       "第3行的服务器名称超过64个字符，请修改后再导入", 0},
      {"64 characters of three bytes fit", WriteFile("name64.txt", head + name64 + "|10.7.0.2|1080\n"), "", 2},
      {"an account of 256 bytes", WriteFile("account.txt", head + "10.7.0.2|1080|" + std::string(256, 'a') + "|p\n"),
       "第3行的用户名超过255个字节，请修改后再导入", 0},
      {"a password of 256 bytes", WriteFile("password.txt", head + "\n\n10.7.0.2|1080|a|" + std::string(256, 'p') + "\n"),
       "第5行的密码超过255个字节，请修改后再导入", 0},
      {"a password of 86 characters, 258 bytes",
       WriteFile("password3.txt", head + "10.7.0.2|1080|a|" + name64 + name64.substr(0, 22 * 3) + "\n"),
       "第3行的密码超过255个字节，请修改后再导入", 0},
      {"an account and a password of 255 bytes fit",
       WriteFile("secrets255.txt", head + "10.7.0.2|1080|" + std::string(255, 'a') + "|" + std::string(255, 'p') + "\n"),
       "", 2},
      {"a port of 6", WriteFile("port.txt", head + "10.7.0.2|108000\n"), "第3行的服务器端口超过5个字符，请修改后再导入", 0},
      {"a long field no layout takes", WriteFile("extra.txt", head + "10.7.0.2|1080|a|p|" + std::string(300, 'x') + "\n"),
       "", 2},
      {"the sheet's own row number", Dir() + "/name65.xlsx", "第7行的服务器名称超过64个字符，请修改后再导入", 0},
      {"a sheet's 64 characters fit", Dir() + "/name64.xlsx", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportResult r;
    EXPECT_EQ(read_import_file(c.path, {}, r), c.refusal);
    EXPECT_EQ(r.records.size(), c.records);
  }
}

// The list is read on the miscellaneous thread, which also lays out the grid: a chosen list that is
// a FIFO, a device or a folder is refused at once, whether named as a text or as a workbook.
TEST(ProxyLists, AChosenListThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string dir = Dir() + "/special";
  mkdir(dir.c_str(), 0700);
  for (const char* ext : {".txt", ".xlsx"}) {
    const auto files = hostile::SpecialFiles(dir, ext);
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(f.name) + " named " + ext);
      ImportResult r;
      r.repeated = 7;
      std::string refusal = "stale";
      EXPECT_TRUE(hostile::AnswersAtOnce([&] { refusal = read_import_file(f.path, {}, r); }, files))
          << "the import waited on it";
      // An unreadable text list has no rows; a workbook that cannot be read is refused.
      EXPECT_EQ(refusal, std::string(ext) == ".txt" ? std::string() : std::string(kWorkbookFailedText));
      EXPECT_TRUE(r.records.empty());
      EXPECT_EQ(r.repeated, 0);
    }
  }
}

// The workbook template is saved on the UI thread: a chosen file that is a FIFO, a device or a
// folder is refused at once and left as it was, and nothing else is left in its folder; a longer
// file chosen is replaced whole.
TEST(ProxyLists, ATemplateSavedOverNoRegularFileIsRefusedAtOnce) {
  // A folder of its own, emptied of what an earlier run left.
  const std::string dir = Dir() + "/special-out";
  std::filesystem::remove_all(dir);
  mkdir(dir.c_str(), 0700);
  const auto files = hostile::SpecialFiles(dir, ".xlsx");
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    bool wrote = true;
    EXPECT_TRUE(hostile::AnswersAtOnce([&] { wrote = write_workbook_template(f.path); }, files))
        << "the save waited on it";
    EXPECT_FALSE(wrote);
  }
  struct stat st {};
  ASSERT_EQ(stat((dir + "/link-to-fifo.xlsx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 4)
      << "a file left in the chosen folder";
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/folder.xlsx"));

  const std::string longer = dir + "/longer.xlsx";
  std::ofstream(longer) << std::string(100000, 'x');
  ASSERT_TRUE(write_workbook_template(longer));
  std::vector<std::vector<std::string>> rows;
  std::string error;
  EXPECT_TRUE(read_workbook(longer, rows, &error)) << error;
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_LT(std::filesystem::file_size(longer), 100000u);
}

}  // namespace
