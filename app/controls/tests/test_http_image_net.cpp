// The network image's own downloader against the local stand-in service on loopback: a picture over
// http lands in the cache and shows; a missing one fails and writes nothing; https from a server whose
// certificate the system does not trust is refused.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "controls/http_image.h"
#include "image_threads.h"
#include "kit_test_util.h"
#include "sim/http_server.h"
#include "ui/text_util.h"

using namespace ui;

namespace {

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

using controls_test::ImageThread;

// The explicit length counts the \x89 byte plus the nine characters of "PNG-bytes", 10 in all,
// which the size check relies on.
void ServePicture(sim::HttpServer& s) {
  s.Get("/img/pic.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string("\x89PNG-bytes", 10), "image/png");
  });
}

}  // namespace

TEST(HttpImageNet, DownloadsOverHttpAndRefusesAnUntrustedCertificate) {
  sim::HttpServer plain;
  ServePicture(plain);
  ASSERT_TRUE(plain.Start());
  sim::HttpServer tls({.tls = true});
  ServePicture(tls);
  ASSERT_TRUE(tls.Start());

  std::string body;
  EXPECT_EQ(HttpImage::DefaultDownload(plain.BaseUrl() + "/img/pic.png", &body), 200);
  EXPECT_EQ(body.size(), 10u);
  body.clear();
  EXPECT_EQ(HttpImage::DefaultDownload(plain.BaseUrl() + "/img/none.png", &body), 404);
  // The TLS server has the same picture at this path, so 0 instead of an HTTP status comes from
  // the connection and not from a missing file.
  EXPECT_EQ(HttpImage::DefaultDownload(tls.LocalhostUrl() + "/img/pic.png", &body), 0)
      << "the test CA is not one the system trusts";

  // mkdtemp overwrites the six X's in place, so it needs a writable buffer.
  std::string tmplText = ::testing::TempDir() + "httpimage-net-XXXXXX";
  char* tmpl = tmplText.data();
  std::string dir = mkdtemp(tmpl);
  HttpImage::SetCacheDir(dir);
  HttpImage::SetDownloader(nullptr);
  HttpImage::ResetRegistry();
  ImageThread t5(5), t6(6);
  t5.Start();
  t6.Start();
  const std::string url = plain.BaseUrl() + "/img/pic.png";
  const std::string path = HttpImage::CachePath(Utf8ToWide(url));
  kit_test::RunOnUi([&] {
    auto* img = new HttpImage();
    img->SetImageUrl(Utf8ToWide(url));
    // Pumps instead of sleeping because this lambda occupies the UI thread. After 400 rounds a
    // stalled download falls through to the kDone check and fails there.
    for (int i = 0; i < 400 && HttpImage::RegistryState(path) == HttpImage::kDownloading; ++i) kit_test::PumpFor(5);
    EXPECT_EQ(HttpImage::RegistryState(path), HttpImage::kDone);
    EXPECT_EQ(img->GetBkImage(), Utf8ToWide(path));
    delete img;
  });
  std::ifstream f(path, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(got, std::string("\x89PNG-bytes", 10));
  // Both threads stop before the cache folder they may use is removed.
  t5.Stop();
  t6.Stop();
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}
