// The customer-service chat address (signed parameters, with an injected random source and clock),
// the chat window showing the stand-in's chat page whose signature the stand-in checks, the contact
// card's QR code read back with zbarimg, the sign-in window's button opening the card, and the
// message centre and notice window against the stand-in's message list. In real windows under X
// (xdotool), or, built with MISC_HEADLESS, on the kit's headless backend (no web page there).
#include <gtest/gtest.h>
#include <sys/stat.h>


#include "account/login_form.h"
#include "controls/class_table.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "misc/chat_address.h"
#include "misc/customer_service.h"
#include "misc/first_window.h"
#include "misc/message_form.h"
#include "misc/service_links.h"
#include "misc_test_env.h"
#include "nim_comp/cef_control.h"
#include "nim_comp/windows_manager.h"
#include "ui/tab_box.h"

using namespace misc_test;

namespace {

// Digits 0-F over and over, and a fixed clock.
misc::RandomHex Counting() {
  // Stateless: each call starts again at 0, so a 16-digit request gives 0123456789ABCDEF and a
  // 32-digit one gives that run twice. The expected nonce and token below can therefore be written
  // out as literals.
  return [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back("0123456789ABCDEF"[i % 16]);
    return s;
  };
}
// In milliseconds, and fixed so that the timestamp, and with it the signature, is the same on
// every run.
int64_t Clock() { return 1765700000123; }

// Splits what follows the base address into "key=value" texts, still percent-encoded and in
// address order. The tests index into the result, so the order of the parameters is checked as
// well as their values.
std::vector<std::string> Params(const std::string& address) {
  std::vector<std::string> out;
  size_t q = address.find("web_plugin_id=7");
  // 15 is the length of "web_plugin_id=7", so rest begins at the '&' before the first added
  // parameter.
  std::string rest = address.substr(q + 15);
  size_t at = 0;
  while (at < rest.size()) {
    // at stays on an '&' throughout; the search starts one past it, otherwise it would find the
    // same separator again and never advance.
    size_t next = rest.find('&', at + 1);
    out.push_back(rest.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    if (next == std::string::npos) break;
    at = next;
  }
  return out;
}

// The value of a parameter of an address.
std::string Value(const std::string& address, const std::string& key) {
  // The leading '&' and trailing '=' make this match a whole key, so "nonce" cannot be found
  // inside a longer name. The 2 added below accounts for these two characters.
  size_t at = address.find("&" + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  // For the last parameter find returns npos; npos - at is still a huge count, which substr cuts
  // at the end of the address.
  return address.substr(at, address.find('&', at) - at);
}

// Whether text has the shape: 'X' an upper-case hex digit, anything else itself.
bool Shaped(const std::string& text, const std::string& shape) {
  // Equal lengths are required first, which also keeps shape[i] in range in the loop.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F');
    // Lower-case hex digits fail an 'X' position, and the dashes of the token shape must match
    // exactly.
    if (shape[i] == 'X' ? !hex : text[i] != shape[i]) return false;
  }
  return true;
}

// Already carries one parameter, so everything added starts with '&'. Params looks for this very
// ending, so the two must change together.
const char kBase[] = "https://chat.example/web/chat?web_plugin_id=7";

// Pins the whole guest address to literals. The signature is the SHA-1 of nonce, timestamp and
// web_token in that order, followed by '&' and the key; the key goes into the hash but does not
// appear in the address.
TEST(ChatAddress, GuestHasSixSignedParameters) {
  misc::ChatIdentity guest;
  std::string a = misc::build_chat_address(kBase, "k3y", guest, Counting(), Clock);
  // The 32 digits of the counting source cut into groups of 8-4-4-4-12, with the count running on
  // across the dashes.
  std::string token = "01234567-89AB-CDEF-0123-456789ABCDEF";
  std::string sig = sha1_hex(("nonce=0123456789ABCDEF&timestamp=1765700000123&web_token=" + token + "&k3y").c_str(), true);
  EXPECT_EQ(a, std::string(kBase) + "&c_name=%E7%99%BB%E5%BD%95%E5%92%A8%E8%AF%A2&c_cf_%E6%9D%A5%E6%BA%90=pc"
                                    "&nonce=0123456789ABCDEF&timestamp=1765700000123&web_token=" + token +
                   "&signature=" + sig);
  // The base's own web_plugin_id is not among the six, as Params starts after it.
  EXPECT_EQ(Params(a).size(), 6u);
  // From the system's random source: a fresh nonce and token each time, shaped as promised.
  std::string b = misc::build_chat_address(kBase, "k3y", guest, misc::system_random_hex, misc::wall_clock_ms);
  std::string c = misc::build_chat_address(kBase, "k3y", guest, misc::system_random_hex, misc::wall_clock_ms);
  EXPECT_NE(b, c);
  EXPECT_TRUE(Shaped(Value(b, "nonce"), "XXXXXXXXXXXXXXXX")) << b;
  EXPECT_TRUE(Shaped(Value(b, "web_token"), "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")) << b;
}

// A signed-in address has nine parameters: the guest's six in the same places, then phone number,
// account id and device list. Here web_token is the account's uuid instead of random digits. Each
// row varies one input and gives the encoded text expected for it.
TEST(ChatAddress, SignedInUserTable) {
  struct Case {
    const char* name;
    int phones;
    std::string nick;
    int64_t id;
    std::string wantName, wantDevices;
  };
  std::string ten;
  // Entries are joined by a line break that is encoded twice: the separator is the text %0A, whose
  // '%' becomes %25 in the address, giving %250A. Spaces turn into '+', so "Android 10" reads
  // "Android+10".
  for (int i = 0; i < 10; ++i) ten += (i ? "%250A" : "") + std::string("VIP-Android+10-AC") + std::to_string(i);
  const Case cases[] = {
      {"12 phones give 10 entries", 12, "小明", 7, "%E5%B0%8F%E6%98%8E", ten},
      {"no phones: the device parameter is there and empty", 0, "Tom", 7, "Tom", ""},
      {"a nickname with '&', '=' and another parameter's name stays one value", 1,
       "a b&c_phone=1&signature=X", 7, "a+b%26c_phone%3D1%26signature%3DX", "VIP-Android+10-AC0"},
      {"an id above 2^31 is written whole", 1, "Tom", 4294967297LL, "Tom", "VIP-Android+10-AC0"},
  };
  // For the 12-phone row the codes run from AC0 to AC11, and AC10 and AC11 must be missing from
  // the result. The id row uses 4294967297, which is 2^32 + 1 and would come out as 1 if cut to 32
  // bits.
  for (const auto& c : cases) {
    misc::ChatIdentity who;
    who.signedIn = true;
    who.id = c.id;
    who.uuid = "user-uuid-1";
    who.nickName = c.nick;
    who.phoneNumber = "13800000001";
    for (int i = 0; i < c.phones; ++i) who.phones.push_back({"VIP", "Android 10", "AC" + std::to_string(i)});
    std::string a = misc::build_chat_address(kBase, "k3y", who, Counting(), Clock);
    auto params = Params(a);
    // Fatal on purpose, since the indexes up to 8 below need nine entries. It also catches a
    // nickname whose '&' was left unescaped, because that would split into extra parameters.
    ASSERT_EQ(params.size(), 9u) << c.name << ": " << a;
    EXPECT_EQ(params[0], "c_name=" + c.wantName) << c.name;
    EXPECT_EQ(params[4], "web_token=user-uuid-1") << c.name;
    EXPECT_EQ(params[6], "c_phone=13800000001") << c.name;
    EXPECT_EQ(params[7], "c_cf_id=" + std::to_string(c.id)) << c.name;
    EXPECT_EQ(params[8], "c_cf_%E8%AE%BE%E5%A4%87=" + c.wantDevices) << c.name;
    // The signed text stops at web_token and the key, so the name, phone, id and devices are not
    // covered by the signature.
    EXPECT_EQ(params[5], "signature=" + sha1_hex("nonce=0123456789ABCDEF&timestamp=1765700000123&web_token=user-uuid-1&k3y", true));
  }
}

// The links come from the test environment's configuration. A legal page address is the host,
// "/app/" and the page name.
TEST(ServiceLinks, FromConfigurationAndHttpsOnly) {
  misc::ServiceLinks l = misc::service_links();
  EXPECT_EQ(l.chatUrl, MiscEnv::Get()->chatUrl());
  EXPECT_EQ(l.chatSignKey, MiscEnv::kChatKey);
  EXPECT_EQ(l.deskLink, MiscEnv::kDeskLink);
  EXPECT_EQ(misc::legal_page_url(l, "disclaimer.html"),
            "https://localhost:" + std::to_string(MiscEnv::Get()->api().Port()) + "/app/disclaimer.html");
  // An http host is turned into https, and its trailing slash must not give a double slash before
  // "app".
  l.legalHost = "http://static.example/";
  EXPECT_EQ(misc::legal_page_url(l, "privacy_policy.html"), "https://static.example/app/privacy_policy.html");
  for (const char* bad : {"http://x.example/", "https://", "https:///x", "javascript:alert(1)", "https://a b", ""})
    EXPECT_FALSE(misc::is_https_address(bad)) << bad;
  EXPECT_TRUE(misc::is_https_address("https://work.example/kfid/1"));
}

TEST(CustomerService, ChatPageSignedAndCheckedAtTheSim) {
  auto* env = MiscEnv::Get();
  // An ASSERT inside this lambda leaves the lambda only, not the test, so anything after the
  // RunOnUi call still runs.
  kit_test::RunOnUi([&] {
    ChatForm* chat = ChatForm::Open();
    ASSERT_TRUE(chat);
    HWND h = chat->GetHWND();
    EXPECT_NE(chat->pageAddress().find("&c_name=%E7%99%BB%E5%BD%95%E5%92%A8%E8%AF%A2"), std::string::npos)
        << "a guest: no account is signed in here";
    Placed at = Placed::At(chat, 60, 40, kReal);
    if (kReal) {
      ASSERT_TRUE(x_test::PumpUntil([&] { return env->web().ValidChatSignatures() == 1; }, 30000));
      auto* page = dynamic_cast<nim_comp::CefControlBase*>(chat->FindControl(L"cef_control"));
      ASSERT_TRUE(x_test::PumpUntil([&] { return page->GetTitle() == L"在线客服"; }, 30000));
      // The page's blue band under the caption.
      EXPECT_TRUE(at.ShotWhen(ShotPath("chat_window"), 300, 37 + 30, 0x1677FFu));
      printf("screenshot: %s\n", ShotPath("chat_window").c_str());
    }
    // A valid load does not rule out a rejected one beside it, hence the separate check.
    EXPECT_EQ(env->web().InvalidChatSignatures(), 0);
    // A second opening brings the same window forward without loading again.
    size_t requests = env->web().Received().size();
    EXPECT_EQ(ChatForm::Open(), chat);
    kit_test::PumpFor(500);
    EXPECT_EQ(env->web().Received().size(), requests);
    chat->Close(1);
    // Waits on the handle taken earlier rather than on chat, which is not touched again after
    // Close.
    x_test::PumpUntil([&] { return !IsWindow(h); });
  });
}

// Signed in, the chat carries what the client knows of the account: its name, number and whole id,
// and the phones in the list's order, at most 10, passing over a code the list holds no phone for.
TEST(CustomerService, SignedInChatCarriesTheAccountAndItsFirstTenPhones) {
  auto& cfg = ConfigManager::GetInstance();
  ASSERT_TRUE(cfg.lockAccount("13800000077"));
  UserInfo user;
  // Above 2^31 - 1, so an id narrowed to a signed 32-bit value would show up as a wrong c_cf_id.
  user.id = 3000000001;
  user.uuid = "U-77";
  user.nickName = "小 明&";
  user.phoneNumber = "13800000077";
  cfg.setUserInfo(user);
  DataManager& store = DataManager::GetInstance();
  std::string devices;
  {
    // Both the code list and the pad map are reached through this lock. The braces release it
    // before the chat window, which takes its phones from the same store, is opened.
    auto hold = store.lock();
    store.padCodeList(hold).push_back("GONE");  // listed, but no phone behind it
    // Counts down so that the list order, AC112 to AC101, is the opposite of the sorted order of
    // the codes. A device list built in key order would then fail the comparison.
    for (int i = 12; i >= 1; --i) {
      auto pad = std::make_shared<PadInfo>();
      pad->instanceCode = "AC" + std::to_string(100 + i);
      pad->vipName = "VIP" + std::to_string(i);
      pad->deviceVersionName = "Android 10";
      store.padMap(hold)[pad->instanceCode] = pad;
      store.padCodeList(hold).push_back(pad->instanceCode);
      // Entries for i from 12 to 3 are expected, which is ten phones. "GONE" stands first in the
      // list but must not use up one of the ten places.
      if (i > 2) devices += (devices.empty() ? "" : "%0A") + pad->vipName + "-Android 10-" + pad->instanceCode;
    }
  }
  std::string address;
  kit_test::RunOnUi([&] {
    ChatForm* chat = ChatForm::Open();
    ASSERT_TRUE(chat);
    address = chat->pageAddress();
    HWND h = chat->GetHWND();
    chat->Close(1);
    x_test::PumpUntil([&] { return !IsWindow(h); });
  });
  // The configuration and store are singletons shared with the other tests, which expect a guest.
  // They are reset before the assertions below, so a failing check cannot leave the account or
  // phones behind.
  cfg.unlockAccount();
  cfg.setUserInfo(UserInfo{});
  {
    auto hold = store.lock();
    store.padMap(hold).clear();
    store.padCodeList(hold).clear();
  }
  const std::vector<std::string> params = Params(address);
  ASSERT_EQ(params.size(), 9u) << address;
  // The expected text goes through the client's own encoder here; the literals in
  // SignedInUserTable are what pin down the encoding itself.
  EXPECT_EQ(params[0], "c_name=" + misc::encode_query_value("小 明&"));
  EXPECT_EQ(params[4], "web_token=U-77");
  EXPECT_EQ(params[6], "c_phone=13800000077");
  EXPECT_EQ(params[7], "c_cf_id=3000000001");
  EXPECT_EQ(params[8], "c_cf_%E8%AE%BE%E5%A4%87=" + misc::encode_query_value(devices))
      << "the first ten of the list, in its order";
}

TEST(CustomerService, ContactCardShowsTheDeskLinkAsQrCode) {
  kit_test::RunOnUi([&] {
    controls::InstallClientClassTable();
    CustomerServiceForm* card = CustomerServiceForm::Show(nullptr);
    ASSERT_TRUE(card);
    HWND h = card->GetHWND();
    const std::string picture = card->codePicture();
    ASSERT_FALSE(picture.empty());
    // The file name contains the MD5 of the link, so a different link gets a different picture
    // file.
    EXPECT_EQ(picture, ConfigManager::GetInstance().getCacheDir() + "/desk_qr_" + md5_hex(MiscEnv::kDeskLink) + ".bmp");
    Placed at = Placed::At(card, 60, 40, kReal);
    // The code as the window shows it, read back as a person's phone would.
    kit_test::PumpFor(500);
    ASSERT_TRUE(at.Shot(ShotPath("contact_card")));
    printf("screenshot: %s\n", ShotPath("contact_card").c_str());
    std::string out;
    // The stored picture is read first, then the screenshot, which tells a wrongly made code from
    // one that is drawn unreadably.
    for (const std::string& file : {picture, ShotPath("contact_card")}) {
      // With --raw only the decoded text is printed, one line per code, so a second code in the
      // shot would fail the comparison too. If zbarimg cannot be run, popen still succeeds and the
      // output is simply empty.
      std::string cmd = "zbarimg --quiet --raw '" + file + "' 2>/dev/null";
      FILE* p = popen(cmd.c_str(), "r");
      ASSERT_TRUE(p);
      char buf[512];
      out.clear();
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
      EXPECT_EQ(out, std::string(MiscEnv::kDeskLink) + "\n") << file;
    }
    at.Click(card->FindControl(L"btn_close"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
  });
}

// Follows the modal cycle: the button opens the card, the sign-in window is disabled while it is
// up, and closing the card enables it again.
TEST(CustomerService, SignInWindowOpensTheCardOverItself) {
  kit_test::RunOnUi([&] {
    open_first_window(FirstWindow::SignIn, nullptr);
    auto* wm = nim_comp::WindowsManager::GetInstance();
    auto* login = dynamic_cast<LoginForm*>(wm->GetWindow(L"LoginForm", L"LoginForm"));
    ASSERT_TRUE(login);
    Placed at = Placed::At(login, 60, 40, kReal);
    ui::Control* chat = login->FindControl(L"btn_chat");
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->IsVisible()) << "with an opener the button shows";
    at.Click(chat);
    ASSERT_TRUE(x_test::PumpUntil([&] { return wm->GetWindow(L"CustomerServiceForm", L"CustomerServiceForm"); }));
    EXPECT_FALSE(IsWindowEnabled(login->GetHWND())) << "the card is modal over the sign-in window";
    auto* card = wm->GetWindow(L"CustomerServiceForm", L"CustomerServiceForm");
    card->Close(1);
    // Enabling the owner again is waited for, as it need not have happened by the time Close
    // returns.
    EXPECT_TRUE(x_test::PumpUntil([&] { return IsWindowEnabled(login->GetHWND()) != FALSE; }));
    wm->DestroyAllWindows();
    kit_test::Pump();
  });
}

TEST(Messages, RowsReadFromTheReply) {
  Json::Value reply(Json::objectValue), rows(Json::arrayValue);
  // 1500 rows with one bad entry at index 3 test both the limit and the skipping. Only odd rows
  // have a content.
  for (int i = 0; i < 1500; ++i) {
    Json::Value r(Json::objectValue);
    r["title"] = "t" + std::to_string(i);
    if (i % 2) r["content"] = "c";
    r["createTime"] = 5;  // not a text: read as empty
    rows.append(i == 3 ? Json::Value("not an object") : r);
  }
  reply["data"]["rows"] = rows;
  auto got = parse_message_rows(reply);
  // The skipped entry does not count towards the limit; stopping after the first 1000 rows read
  // would give 999.
  ASSERT_EQ(got.size(), 1000u);
  // Everything after the bad entry moves up by one: got[3] is row 4, which is even and has no
  // content, and got[4] is row 5, which has "c".
  EXPECT_EQ(got[3].title, "t4");
  EXPECT_EQ(got[0].content, "");
  EXPECT_EQ(got[3].content, "");
  EXPECT_EQ(got[4].content, "c");
  EXPECT_EQ(got[0].createTime, "");
  Json::Value top(Json::objectValue);
  // The rows are also accepted directly at the top of the reply, without the "data" object around
  // them.
  top["rows"] = Json::Value(Json::arrayValue);
  top["rows"].append(rows[0]);
  EXPECT_EQ(parse_message_rows(top).size(), 1u);
  EXPECT_TRUE(parse_message_rows(Json::Value("x")).empty());
  EXPECT_TRUE(parse_message_rows(Json::Value(Json::objectValue)).empty());
}

// Gives the same list for the same n, so a test can call it again for the expected values.
// Numbering starts at 1: index 2 holds message 3.
std::vector<sim::AppMessage> Messages(int n) {
  std::vector<sim::AppMessage> list;
  for (int i = 1; i <= n; ++i)
    list.push_back({"消息标题 " + std::to_string(i), "第 " + std::to_string(i) + " 条消息的内容。<b>不是粗体</b> &amp;",
                    "2026-12-" + std::string(i < 10 ? "0" : "") + std::to_string(i % 28 + 1) + " 10:00:00"});
  return list;
}

TEST(Messages, TwelveListedTheThirdChosenAndBodiesBuiltWhenChosen) {
  auto* env = MiscEnv::Get();
  env->face().SetMessages(Messages(12));
  kit_test::RunOnUi([&] {
    controls::InstallClientClassTable();
    MessageForm* form = MessageForm::Show(nullptr);
    ASSERT_TRUE(form);
    HWND h = form->GetHWND();
    ASSERT_TRUE(x_test::PumpUntil([&] { return form->replied(); }, 10000));
    auto received = env->face().Received("/api/app/message/list");
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().body, "{\"pageNum\":1,\"pageSize\":10}");
    auto* items = dynamic_cast<ui::Box*>(form->FindControl(L"tab_item"));
    auto* pages = dynamic_cast<ui::TabBox*>(form->FindControl(L"tab_box"));
    ASSERT_EQ(items->GetCount(), 12);
    EXPECT_EQ(pages->GetCount(), 12);
    // All 12 pages exist in the tab box from the start, but their contents are built on selection.
    EXPECT_EQ(form->builtPages(), 1) << "only the first body is built at once";
    Placed at = Placed::At(form, 60, 40, kReal);
    ui::Control* third = form->FindSubControlByName(items->GetItemAt(2), L"option_item");
    at.Click(third);
    EXPECT_TRUE(x_test::PumpUntil([&] { return pages->GetCurSel() == 2; }));
    // The first and the third; choosing the third does not build the second on the way.
    EXPECT_EQ(form->builtPages(), 2);
    ui::Control* page = pages->GetItemAt(2);
    auto* time = dynamic_cast<ui::Label*>(form->FindSubControlByName(page, L"label_title"));
    auto* body = dynamic_cast<ui::RichEdit*>(form->FindSubControlByName(page, L"richedit_content"));
    ASSERT_TRUE(time && body);
    EXPECT_EQ(time->GetText(), utf8_to_wide(Messages(12)[2].createTime));
    EXPECT_EQ(body->GetText(), utf8_to_wide(Messages(12)[2].content)) << "plain text, markup shown as it is";
    kit_test::PumpFor(300);
    at.Shot(ShotPath("message_centre"));
    printf("screenshot: %s\n", ShotPath("message_centre").c_str());
    form->Close(1);
    x_test::PumpUntil([&] { return !IsWindow(h); });
  });
}

TEST(Messages, AtMostAThousandAndAnErrorLeavesItEmpty) {
  auto* env = MiscEnv::Get();
  env->face().SetMessages(Messages(1200));
  kit_test::RunOnUi([&] {
    controls::InstallClientClassTable();
    MessageForm* form = MessageForm::Show(nullptr);
    ASSERT_TRUE(form);
    ASSERT_TRUE(x_test::PumpUntil([&] { return form->replied(); }, 20000));
    EXPECT_EQ(form->messages().size(), 1000u);
    EXPECT_EQ(dynamic_cast<ui::Box*>(form->FindControl(L"tab_item"))->GetCount(), 1000);
    EXPECT_EQ(form->builtPages(), 1);
    form->Close(1);
    // Lets the first form finish closing before Show is called again below.
    kit_test::PumpFor(200);

    sim::AppBodyFault refuse;
    refuse.replaceEnvelope = true;
    refuse.code = 500;
    refuse.msg = "系统繁忙";
    env->face().SetBodyFault("/api/app/message/list", refuse);
    // Counted before Show, as the request may go out during that call.
    uint64_t before = env->face().Count("/api/app/message/list");
    form = MessageForm::Show(nullptr);
    ASSERT_TRUE(x_test::PumpUntil([&] { return env->face().Count("/api/app/message/list") == before + 1; }));
    // The count only shows that the request arrived; this gives the client time to receive the
    // refusal and act on it.
    kit_test::PumpFor(500);
    EXPECT_FALSE(form->replied());
    EXPECT_EQ(dynamic_cast<ui::Box*>(form->FindControl(L"tab_item"))->GetCount(), 0);
    env->face().ClearFaults();
    form->Close(1);
    kit_test::PumpFor(200);
  });
}

// The centre closed before the service answers: the reply finds no window and is dropped.
TEST(Messages, AReplyAfterTheCentreClosedIsDropped) {
  auto* env = MiscEnv::Get();
  env->face().SetMessages(Messages(3));
  // The delay keeps the reply back long enough for the form to be opened and closed first.
  env->api().SetFault("/api/app/message/list", {.delay_ms = 800});
  kit_test::RunOnUi([&] {
    controls::InstallClientClassTable();
    const uint64_t before = env->face().Count("/api/app/message/list");
    MessageForm* form = MessageForm::Show(nullptr);
    ASSERT_TRUE(form);
    HWND h = form->GetHWND();
    form->Close(1);
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
    // The request was answered after the close, and nothing came of it.
    EXPECT_TRUE(x_test::PumpUntil([&] { return env->face().Count("/api/app/message/list") > before; }, 10000));
    // Longer than the 800 ms delay, so a late reply is delivered and handled while the loop still
    // runs. The check after it shows that no message window was brought back.
    kit_test::PumpFor(1500);
    EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"MessageForm", L"MessageForm"), nullptr);
  });
  env->api().ClearFaults();
}

TEST(Notices, ALaterNoticeReplacesTheOpenOne) {
  kit_test::RunOnUi([&] {
    controls::InstallClientClassTable();
    NoticeForm* first = NoticeForm::ShowNotice(nullptr, "系统维护通知", "今晚 23:00 至 24:00 系统维护。");
    ASSERT_TRUE(first);
    HWND h = first->GetHWND();
    std::string longTitle = "一个很长很长很长很长很长很长很长很长很长很长很长很长很长很长的公告标题";
    NoticeForm* second = NoticeForm::ShowNotice(nullptr, longTitle, "<i>新的</i>公告内容");
    // The same form object is reused, so its title and text must be replaced in place, which the
    // next two checks read through first.
    EXPECT_EQ(second, first) << "one notice window at a time";
    EXPECT_EQ(dynamic_cast<ui::Label*>(first->FindControl(L"label_title"))->GetText(), utf8_to_wide(longTitle));
    // The tags must appear literally: notice text is shown as plain text, like the message bodies.
    EXPECT_EQ(dynamic_cast<ui::RichEdit*>(first->FindControl(L"rich_content"))->GetText(), L"<i>新的</i>公告内容");
    Placed at = Placed::At(first, 60, 40, kReal);
    kit_test::PumpFor(300);
    at.Shot(ShotPath("notice_window"));
    printf("screenshot: %s\n", ShotPath("notice_window").c_str());
    first->Close(1);
    x_test::PumpUntil([&] { return !IsWindow(h); });
  });
}

}  // namespace
