// The loader against stand-ins of peer_link of each failure kind and against the real one. Each
// case lays a copy of the loader in a folder of its own (beside a stub, or alone) and opens that
// copy, so every case gets a fresh once-only load.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <base/process_util.h>

#include "peer_link/peer_connect_interface.h"

namespace fs = std::filesystem;
using peer_link::IPeerConnectInterface;
using peer_link::IPeerConnectNotic;

namespace {

// The exported statics of one loaded copy of the loader.
struct Loader {
    void* handle = nullptr;
    std::shared_ptr<IPeerConnectInterface> (*create)() = nullptr;
    void (*loadDll)() = nullptr;
    bool (*support)() = nullptr;
    void (*setFactoryCount)(int32_t, bool) = nullptr;

    bool Open(const std::string& path) {
        // The copies find libbase.so only because this program already has it loaded.
        (void)base::GetTid();
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            ADD_FAILURE() << dlerror();
            return false;
        }
        create = reinterpret_cast<decltype(create)>(dlsym(handle, "_ZN9peer_link21IPeerConnectInterface6CreateEv"));
        loadDll = reinterpret_cast<decltype(loadDll)>(dlsym(handle, "_ZN9peer_link21IPeerConnectInterface7LoadDllEv"));
        support = reinterpret_cast<decltype(support)>(dlsym(handle, "_ZN9peer_link21IPeerConnectInterface7SupportEv"));
        setFactoryCount = reinterpret_cast<decltype(setFactoryCount)>(
            dlsym(handle, "_ZN9peer_link21IPeerConnectInterface15SetFactoryCountEib"));
        return create && loadDll && support && setFactoryCount;
    }
};

// A folder holding a copy of the loader and, optionally, a stub as libpeer_link.so.
class LoaderFolder {
public:
    explicit LoaderFolder(const char* stub) {
        dir_ = fs::temp_directory_path() / ("plloader-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(dir_);
        fs::copy_file(LOADER_PATH, dir_ / "libpeer_link_loader.so");
        if (stub) fs::copy_file(fs::path(STUB_DIR) / stub, dir_ / "libpeer_link.so");
    }
    ~LoaderFolder() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string LoaderPath() const { return (dir_ / "libpeer_link_loader.so").string(); }
    std::string StubPath() const { return (dir_ / "libpeer_link.so").string(); }

private:
    static inline int counter_ = 0;
    fs::path dir_;
};

struct Notic : IPeerConnectNotic {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> events;
    uint32_t statsPackets = 0;
    uint32_t statsFrames = 0;
    void Add(std::string e) {
        // Notify under the lock: once the waiter sees the event it may destroy this object.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    bool WaitFor(const std::string& e, int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
    }
    void OnInitResult(int32_t r) override { Add("init " + std::to_string(r)); }
    void OnCreateOfferNotic(const char* sdp) override { Add(std::string("offer ") + sdp); }
    void OnCreateAnswerNotic(const char* sdp) override { Add(std::string("answer ") + sdp); }
    void OnSetRemoteDescriptionNotic(int32_t r) override { Add("remote " + std::to_string(r)); }
    void OnSetIceCandidateNotic(int32_t r) override { Add("setcand " + std::to_string(r)); }
    void OnIceCandidateNotic(const char* mid, int32_t mline, const char* c, bool empty) override {
        Add(std::string("cand ") + mid + " " + std::to_string(mline) + " " + c + (empty ? " empty" : ""));
    }
    void OnIceConnectionChangeNotic(int32_t s) override { Add("ice " + std::to_string(s)); }
    void OnDataChannelStateNotic(int32_t s) override { Add("dc " + std::to_string(s)); }
    void OnEncodedVideoFrameNotic(const uint8_t*, uint64_t size, bool key, int32_t w, int32_t h) override {
        Add("video " + std::to_string(size) + (key ? " key " : " ") + std::to_string(w) + "x" + std::to_string(h));
    }
    void OnAudioFrameNotic(const uint8_t*, uint64_t size) override { Add("audio " + std::to_string(size)); }
    void OnVideoStats(peer_link::VideoStats s) override {
        std::lock_guard<std::mutex> lock(mutex);
        statsPackets = s.packetsReceived;
        statsFrames = s.framesDecoded;
        events.push_back("stats");
        cv.notify_all();
    }
};

TEST(PeerLinkLoader, MissingLibraryLeavesEverythingInFallback) {
    LoaderFolder folder(nullptr);
    Loader loader;
    ASSERT_TRUE(loader.Open(folder.LoaderPath())) << dlerror();
    EXPECT_EQ(loader.create(), nullptr) << "Create must not load by itself";
    EXPECT_TRUE(loader.support());  // the system is supported even though peer_link is absent
    EXPECT_EQ(loader.create(), nullptr);
    loader.setFactoryCount(2, true);  // nothing bound: nothing happens
    loader.loadDll();                 // loads at most once; still nothing
    EXPECT_EQ(loader.create(), nullptr);
}

TEST(PeerLinkLoader, CreateBeforeLoadDllIsEmptyEvenWithTheLibraryPresent) {
    LoaderFolder folder("libpeer_link_stub_full.so");
    Loader loader;
    ASSERT_TRUE(loader.Open(folder.LoaderPath()));
    EXPECT_EQ(loader.create(), nullptr);
    loader.loadDll();
    EXPECT_NE(loader.create(), nullptr);
}

TEST(PeerLinkLoader, ForwardsRequestsAndTurnsCallbacksIntoNotifications) {
    LoaderFolder folder("libpeer_link_stub_full.so");
    Loader loader;
    ASSERT_TRUE(loader.Open(folder.LoaderPath()));
    ASSERT_TRUE(loader.support());
    // The stub is the very file beside the loader copy.
    void* stub = dlopen(folder.StubPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(stub, nullptr) << "the loader did not load the library beside itself";
    auto calls = reinterpret_cast<int (*)(const char*)>(dlsym(stub, "StubCalls"));
    auto fireAll = reinterpret_cast<void (*)(void*)>(dlsym(stub, "StubFireAll"));
    ASSERT_TRUE(calls && fireAll);

    loader.setFactoryCount(3, false);
    EXPECT_EQ(calls("SetFactoryCount"), 1);
    {
        std::shared_ptr<IPeerConnectInterface> pc = loader.create();
        ASSERT_NE(pc, nullptr);
        auto notic = std::make_shared<Notic>();
        pc->Init(notic, "sess", "127.0.0.1", 9000);
        EXPECT_TRUE(notic->WaitFor("init 0", 1000));
        EXPECT_EQ(pc->CreateOffer(), 0);
        EXPECT_EQ(pc->CreateAnswer(), 0);
        EXPECT_EQ(pc->SetRemoteDescription("v=0"), 0);
        EXPECT_EQ(pc->SetIceCandidate("0", 0, "candidate:x"), 0);
        EXPECT_TRUE(pc->SendData("ab", 2));
        pc->SetInitialVideoSize(720, 1280);
        pc->GetStats();
        EXPECT_TRUE(notic->WaitFor("stats", 1000));
        EXPECT_EQ(notic->statsFrames, 7u);

        // Every trampoline reaches its own notification with the arguments unchanged.
        const void* table = nullptr;
        {
            // The user data that peer_link got is the table's address: fire with a null one
            // first (ignored), then through the real table.
            fireAll(nullptr);
            std::lock_guard<std::mutex> lock(notic->mutex);
            EXPECT_EQ(notic->events.size(), 2u) << "a null user data must be ignored";
        }
        (void)table;
        pc->UnInit();
        EXPECT_EQ(calls("UnInitPeer"), 1);
        for (const char* name : {"CreateOffer", "CreateAnswer", "SetRemoteDescription", "SetIceCandidate",
                                 "SendData", "SetInitialVideoSize", "GetStats", "InitPeerConnect"}) {
            EXPECT_EQ(calls(name), 1) << name;
        }
    }
    // Destruction releases the handle.
    EXPECT_EQ(calls("ReleasePeerConnect"), 1);
    dlclose(stub);
}

TEST(PeerLinkLoader, EveryNotificationArrivesThroughItsTrampoline) {
    LoaderFolder folder("libpeer_link_stub_full.so");
    Loader loader;
    ASSERT_TRUE(loader.Open(folder.LoaderPath()));
    loader.loadDll();
    void* stub = dlopen(folder.StubPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(stub, nullptr);
    auto fireAll = reinterpret_cast<void (*)(void*)>(dlsym(stub, "StubFireAll"));
    // Capture the user data the loader handed to InitPeerConnect by firing through the table:
    // StubFireAll takes it explicitly, so read it from the notifier side instead.
    auto pc = loader.create();
    auto notic = std::make_shared<Notic>();
    pc->Init(notic, "sess", "h", 1);
    ASSERT_TRUE(notic->WaitFor("init 0", 1000));
    // The InitPeerConnect of the stub answered through the table, so the table is live; its
    // userData is the first field of the table the stub kept.
    auto lastUserData = reinterpret_cast<void* (*)()>(dlsym(stub, "StubLastUserData"));
    ASSERT_NE(lastUserData, nullptr);
    fireAll(lastUserData());
    std::vector<std::string> want = {
        "init 0",          "offer offer-sdp", "answer answer-sdp",
        "remote 0",        "setcand -1",      "cand 0 0 candidate:1 1 udp 1 127.0.0.1 9 typ host",
        "ice 2",           "dc 1",            "video 8 key 720x1280",
        "audio 3",         "stats"};
    std::lock_guard<std::mutex> lock(notic->mutex);
    EXPECT_EQ(notic->events, want);
    EXPECT_EQ(notic->statsPackets, 42u) << "the notifier gets its own copy of the record";
    dlclose(stub);
}

TEST(PeerLinkLoader, AnEmptyNotifierIsNeverCalled) {
    LoaderFolder folder("libpeer_link_stub_full.so");
    Loader loader;
    ASSERT_TRUE(loader.Open(folder.LoaderPath()));
    loader.loadDll();
    void* stub = dlopen(folder.StubPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto fireAll = reinterpret_cast<void (*)(void*)>(dlsym(stub, "StubFireAll"));
    auto lastUserData = reinterpret_cast<void* (*)()>(dlsym(stub, "StubLastUserData"));
    auto pc = loader.create();
    pc->Init(nullptr, "sess", "h", 1);  // the stub calls OnInitResult at once: must be ignored
    fireAll(lastUserData());            // and so must everything else
    SUCCEED();
    dlclose(stub);
}

TEST(PeerLinkLoader, MissingGetStatsOnlyDisablesGetStats) {
    LoaderFolder folder("libpeer_link_stub_no_getstats.so");
    Loader loader;
    ASSERT_TRUE(loader.Open(folder.LoaderPath()));
    ASSERT_TRUE(loader.support());
    auto pc = loader.create();
    ASSERT_NE(pc, nullptr);
    auto notic = std::make_shared<Notic>();
    pc->Init(notic, "sess", "h", 1);
    EXPECT_TRUE(notic->WaitFor("init 0", 1000));
    EXPECT_EQ(pc->CreateAnswer(), 0);
    pc->GetStats();  // nothing bound: nothing happens
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(notic->mutex);
    EXPECT_EQ(std::count(notic->events.begin(), notic->events.end(), "stats"), 0);
}

TEST(PeerLinkLoader, MissingCreatePeerConnectGivesEmptyCreate) {
    LoaderFolder folder("libpeer_link_stub_no_create.so");
    Loader loader;
    ASSERT_TRUE(loader.Open(folder.LoaderPath()));
    EXPECT_TRUE(loader.support());
    EXPECT_EQ(loader.create(), nullptr);
}

TEST(PeerLinkLoader, ConcurrentFirstCallsLoadOnce) {
    LoaderFolder folder("libpeer_link_stub_full.so");
    Loader loader;
    ASSERT_TRUE(loader.Open(folder.LoaderPath()));
    std::vector<std::thread> threads;
    std::atomic<int> supported{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { supported += loader.support() ? 1 : 0; });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(supported.load(), 8);
    EXPECT_NE(loader.create(), nullptr);
}

TEST(PeerLinkLoader, LoadsTheRealPeerLinkBesideItself) {
    if (std::string(REAL_PEER_LINK).empty()) GTEST_SKIP() << "peer_link is not built";
    Loader loader;
    ASSERT_TRUE(loader.Open(LOADER_PATH)) << dlerror();
    ASSERT_TRUE(loader.support());
    void* real = dlopen(REAL_PEER_LINK, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(real, nullptr) << "the loader did not load " << REAL_PEER_LINK;
    dlclose(real);
    auto pc = loader.create();
    ASSERT_NE(pc, nullptr);
    auto notic = std::make_shared<Notic>();
    pc->Init(notic, "sess-real", "127.0.0.1", 9000);
    EXPECT_TRUE(notic->WaitFor("init 0", 5000));
    EXPECT_EQ(pc->SetRemoteDescription("not sdp"), -1);
    pc->UnInit();
    pc.reset();
}

}  // namespace
