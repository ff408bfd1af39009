// Failures of libuv under a frame, made on purpose: this program puts its own uv_loop_init,
// uv_async_init and uv_loop_close in front of libuv's and fails them on request.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>

#include "websocket_client/websocket_client_interface.h"

namespace {

std::atomic<int> g_failLoopInit{0};   // calls left to fail
std::atomic<int> g_failAsyncInit{0};
std::atomic<bool> g_failLoopClose{false};
std::atomic<uv_loop_t*> g_keptOpen{nullptr};  // a loop whose close was refused

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int uv_loop_init(uv_loop_t* loop) {
  static auto real = Real<int (*)(uv_loop_t*)>("uv_loop_init");
  if (g_failLoopInit.load() > 0) {
    g_failLoopInit--;
    return UV_ENOMEM;
  }
  return real(loop);
}

extern "C" int uv_async_init(uv_loop_t* loop, uv_async_t* async, uv_async_cb cb) {
  static auto real = Real<int (*)(uv_loop_t*, uv_async_t*, uv_async_cb)>("uv_async_init");
  if (g_failAsyncInit.load() > 0) {
    g_failAsyncInit--;
    return UV_EMFILE;
  }
  return real(loop, async, cb);
}

extern "C" int uv_loop_close(uv_loop_t* loop) {
  static auto real = Real<int (*)(uv_loop_t*)>("uv_loop_close");
  if (g_failLoopClose.load()) {
    g_keptOpen = loop;
    return UV_EBUSY;
  }
  return real(loop);
}

namespace websocket_client {
namespace {

// A failed uv_loop_init or uv_async_init fails Init with everything released; the frame can be
// initialised again once libuv works.
TEST(WebsocketFrameFaults, LoopSetUpFailuresFailInit) {
  struct Case {
    const char* name;
    std::atomic<int>* fail;
  };
  const Case cases[] = {{"uv_loop_init", &g_failLoopInit}, {"uv_async_init", &g_failAsyncInit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = IWebsocketClient::Create(16, 5000, nullptr, nullptr);
    *c.fail = 1;
    EXPECT_EQ(frame->Init(), -1);
    EXPECT_EQ(c.fail->load(), 0) << "the call was made";
    *c.fail = 0;
    EXPECT_EQ(frame->StopAndUninit(), -1);  // never ran
    ASSERT_EQ(frame->Init(), 0);
    EXPECT_EQ(frame->StopAndUninit(), 0);
  }
}

// A loop that could not be closed at the end of a run keeps its handles: the frame refuses every
// later Init rather than initialising that loop over them.
TEST(WebsocketFrameFaults, LoopThatCouldNotCloseIsNeverInitialisedAgain) {
  auto frame = IWebsocketClient::Create(16, 5000, nullptr, nullptr);
  ASSERT_EQ(frame->Init(), 0);
  g_failLoopClose = true;
  EXPECT_EQ(frame->StopAndUninit(), 0);
  g_failLoopClose = false;
  ASSERT_NE(g_keptOpen.load(), nullptr);
  EXPECT_EQ(frame->Init(), -1);
  EXPECT_EQ(frame->Init(), -1);
  // Its handles were in fact closed: release the loop for the leak check.
  EXPECT_EQ(uv_loop_close(g_keptOpen.load()), 0);

  auto other = IWebsocketClient::Create(16, 5000, nullptr, nullptr);  // other frames are not affected
  ASSERT_EQ(other->Init(), 0);
  EXPECT_EQ(other->StopAndUninit(), 0);
}

}  // namespace
}  // namespace websocket_client
