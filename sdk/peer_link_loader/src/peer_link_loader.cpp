// Loads peer_link beside this library and rebuilds IPeerConnectInterface over its C functions.

#include "peer_link_loader/peer_link_loader.h"

#include <base/base_log_interface.h>
#include <base/process_util.h>
#include <dlfcn.h>
#include <sys/utsname.h>

#include <mutex>
#include <string>

#include "peer_link/peer_link_c.h"

namespace peer_link {

namespace {

// Process-wide state, written only inside the one load and read afterwards.
struct LoadedLibrary {
    bool supported = false;
    void* module = nullptr;
    PfnSetFactoryCount setFactoryCount = nullptr;
    PfnCreatePeerConnect createPeerConnect = nullptr;
    PfnReleasePeerConnect releasePeerConnect = nullptr;
    PfnInitPeerConnect initPeerConnect = nullptr;
    PfnUnInitPeer unInitPeer = nullptr;
    PfnCreateOffer createOffer = nullptr;
    PfnCreateAnswer createAnswer = nullptr;
    PfnSetRemoteDescription setRemoteDescription = nullptr;
    PfnSetIceCandidate setIceCandidate = nullptr;
    PfnSetInitialVideoSize setInitialVideoSize = nullptr;
    PfnSendData sendData = nullptr;
    PfnGetStats getStats = nullptr;
};

// The initialisers are constants, so the slots are already null before a load. A null slot means
// "not bound", and the functions below test for that before they call. The module is never closed
// here, so a bound pointer stays good once set.
LoadedLibrary g_lib;
std::once_flag g_loadOnce;

// The logger takes level and thread id by address, so both must be variables. The format has to
// consume exactly one string, because arg is the only value passed on.
void LoaderLog(int level, const char* format, const char* arg) {
    const long tid = base::GetTid();
    base::IBaseLogInterface::GetLogInstance(nullptr)->Log(&level, &tid, format, arg);
}

// The folder of this library, with a trailing "/"; empty when it cannot be told.
std::string OwnFolder() {
    // dladdr maps an address inside this function to the file that contains it, which gives this
    // library's path and not the program's.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return std::string();
    std::string path = info.dli_fname;
    if (path.empty() || path[0] != '/') return std::string();  // only an absolute path will do
    // Keeps everything up to and including the last slash: for "/opt/app/libx.so" rfind gives 8
    // and substr(0, 9) gives "/opt/app/". The check above guarantees at least one slash.
    return path.substr(0, path.rfind('/') + 1);
}

// Fn is deduced from the slot, so the cast follows the slot's declared type; nothing checks that
// type against the library's real function. A missing symbol is logged and leaves the slot null
// while loading goes on, so it disables only the operations that use it. g_lib.module must be open
// before the call.
template <typename Fn>
void Bind(Fn& slot, const char* name, const char* missingLine) {
    slot = reinterpret_cast<Fn>(dlsym(g_lib.module, name));
    if (!slot) LoaderLog(60, "%s", missingLine);
}

// Runs under g_loadOnce, the only place that writes g_lib. Each early return is a normal return,
// so it uses up the once flag: a library that was absent at the first call is not looked for
// again.
void LoadPeerLinkLibrary() {
    // Where Windows asks for version 10, this system only has to be able to say what it is.
    utsname name{};
    if (uname(&name) != 0) return;
    // Set before the library is looked for, so Support answers for the system alone. It stays true
    // when dlopen fails, and an empty result from Create is then the sign that peer_link cannot be
    // used.
    g_lib.supported = true;

    std::string folder = OwnFolder();
    if (folder.empty()) {
        LoaderLog(60, "[PEERLINKLOADER]load libpeer_link.so failed: %s", "the loader's own folder is unknown");
        return;
    }
    // RTLD_NOW below resolves function references at once, so an unresolved one fails the load
    // here and not in the middle of a session. RTLD_LOCAL keeps general names such as SendData
    // from serving later lookups by other libraries.
    std::string path = folder + "libpeer_link.so";
    // An absolute path: the dynamic loader does not search, so no other copy can be picked up.
    g_lib.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_lib.module) {
        // dlerror clears its message when read, so it is called once and kept. It may return null,
        // and then the path is logged.
        const char* error = dlerror();
        LoaderLog(60, "[PEERLINKLOADER]load libpeer_link.so failed: %s", error ? error : path.c_str());
        return;
    }
    LoaderLog(20, "[PEERLINKLOADER]Load %s succ", path.c_str());
    Bind(g_lib.setFactoryCount, "SetFactoryCount", "[PEERLINKLOADER]load func SetFactoryCount failed");
    Bind(g_lib.createPeerConnect, "CreatePeerConnect", "[PEERLINKLOADER]load func CreatePeerConnect failed");
    Bind(g_lib.releasePeerConnect, "ReleasePeerConnect", "[PEERLINKLOADER]load func ReleasePeerConnect failed");
    Bind(g_lib.initPeerConnect, "InitPeerConnect", "[PEERLINKLOADER]load func InitPeerConnect failed");
    Bind(g_lib.unInitPeer, "UnInitPeer", "[PEERLINKLOADER]load func UnInitPeer failed");
    Bind(g_lib.createOffer, "CreateOffer", "[PEERLINKLOADER]load func CreateOffer failed");
    Bind(g_lib.createAnswer, "CreateAnswer", "[PEERLINKLOADER]load func CreateAnswer failed");
    Bind(g_lib.setRemoteDescription, "SetRemoteDescription", "[PEERLINKLOADER]load func SetRemoteDescription failed");
    Bind(g_lib.setIceCandidate, "SetIceCandidate", "[PEERLINKLOADER]load func SetIceCandidate failed");
    Bind(g_lib.setInitialVideoSize, "SetInitialVideoSize", "[PEERLINKLOADER]load func SetInitialVideoSize failed");
    Bind(g_lib.sendData, "SendData", "[PEERLINKLOADER]load func SendData failed");
    Bind(g_lib.getStats, "GetStats", "[PEERLINKLOADER]load func GetStats failed");
}

// The callbacks table handed to peer_link for one notifier, with the notifier right behind it.
// userData is the table's (and so this object's) address, which is how every trampoline finds
// the notifier. Lives as long as peer_link may call back (see CPeerConnectInterface).
struct CPeerConnectCb {
    PeerConnectCallbacks table{};
    std::shared_ptr<IPeerConnectNotic> notic;
};

// Returns null both for null user data and for an Init without a notifier, so the trampolines drop
// the event in either case.
IPeerConnectNotic* NoticOf(void* userData) {
    if (!userData) return nullptr;
    return static_cast<CPeerConnectCb*>(userData)->notic.get();
}

// The lambdas capture nothing, since only such lambdas convert to plain C function pointers; what
// they need comes in through the user data argument. That pointer is raw and owns nothing, so the
// caller must hold the returned object for as long as callbacks can come.
std::shared_ptr<CPeerConnectCb> BuildPeerConnectCallbacks(std::shared_ptr<IPeerConnectNotic> notic) {
    auto cb = std::make_shared<CPeerConnectCb>();
    cb->notic = std::move(notic);
    PeerConnectCallbacks& t = cb->table;
    // Must be the CPeerConnectCb pointer itself, because NoticOf casts straight back to that type.
    // A copy of the struct would still point at the first object.
    t.userData = cb.get();
    t.OnInitResult = [](int32_t result, void* u) {
        if (auto* n = NoticOf(u)) n->OnInitResult(result);
    };
    t.OnCreateOfferNotic = [](const char* sdp, void* u) {
        if (auto* n = NoticOf(u)) n->OnCreateOfferNotic(sdp);
    };
    t.OnCreateAnswerNotic = [](const char* sdp, void* u) {
        if (auto* n = NoticOf(u)) n->OnCreateAnswerNotic(sdp);
    };
    t.OnSetRemoteDescriptionNotic = [](int32_t result, void* u) {
        if (auto* n = NoticOf(u)) n->OnSetRemoteDescriptionNotic(result);
    };
    t.OnSetIceCandidateNotic = [](int32_t result, void* u) {
        if (auto* n = NoticOf(u)) n->OnSetIceCandidateNotic(result);
    };
    t.OnIceCandidateNotic = [](const char* mid, int32_t mline, const char* candidate, bool empty, void* u) {
        if (auto* n = NoticOf(u)) n->OnIceCandidateNotic(mid, mline, candidate, empty);
    };
    t.OnIceConnectionChangeNotic = [](int32_t state, void* u) {
        if (auto* n = NoticOf(u)) n->OnIceConnectionChangeNotic(state);
    };
    t.OnDataChannelStateNotic = [](int32_t state, void* u) {
        if (auto* n = NoticOf(u)) n->OnDataChannelStateNotic(state);
    };
    t.OnEncodedVideoFrameNotic = [](const uint8_t* data, uint64_t size, bool key, int32_t w, int32_t h, void* u) {
        if (auto* n = NoticOf(u)) n->OnEncodedVideoFrameNotic(data, size, key, w, h);
    };
    t.OnAudioFrameNotic = [](const uint8_t* data, uint64_t size, void* u) {
        if (auto* n = NoticOf(u)) n->OnAudioFrameNotic(data, size);
    };
    t.OnVideoStats = [](VideoStats stats, void* u) {
        if (auto* n = NoticOf(u)) n->OnVideoStats(stats);
    };
    return cb;
}

// IPeerConnectInterface over the bound functions and one peer_link handle. Its callers serialise
// Init and destruction.
class CPeerConnectInterface : public IPeerConnectInterface {
public:
    // Takes over the handle, which Create has already checked for null; the destructor gives it
    // back.
    explicit CPeerConnectInterface(PeerConnectHandle* handle) : handle_(handle) {}
    ~CPeerConnectInterface() override {
        // The table must outlive the handle: release the handle first.
        if (g_lib.releasePeerConnect) g_lib.releasePeerConnect(handle_);
        callbacks_.reset();
    }

    void Init(std::shared_ptr<IPeerConnectNotic> notic, const char* sessionId, const char* host,
              int32_t port) override {
        // Without the bound function the notifier is dropped unused, and no OnInitResult arrives
        // to tell the caller.
        if (!g_lib.initPeerConnect) return;
        // Stored before the call because peer_link may call back from inside initPeerConnect, when
        // the table must already be complete and owned.
        callbacks_ = BuildPeerConnectCallbacks(std::move(notic));
        g_lib.initPeerConnect(handle_, &callbacks_->table, sessionId, host, port);
    }
    // Keeps callbacks_, so a notification that arrives during or after this call still finds its
    // table.
    void UnInit() override {
        if (g_lib.unInitPeer) g_lib.unInitPeer(handle_);
    }
    // The library's own result is passed through, and it can be -1 too, so a caller cannot tell a
    // missing function from a refused request. The other integer operations behave the same way.
    int32_t CreateOffer() override { return g_lib.createOffer ? g_lib.createOffer(handle_) : -1; }
    int32_t CreateAnswer() override { return g_lib.createAnswer ? g_lib.createAnswer(handle_) : -1; }
    int32_t SetRemoteDescription(const char* sdp) override {
        return g_lib.setRemoteDescription ? g_lib.setRemoteDescription(handle_, sdp) : -1;
    }
    int32_t SetIceCandidate(const char* mid, int32_t mline, const char* candidate) override {
        return g_lib.setIceCandidate ? g_lib.setIceCandidate(handle_, mid, mline, candidate) : -1;
    }
    void SetInitialVideoSize(int32_t width, int32_t height) override {
        if (g_lib.setInitialVideoSize) g_lib.setInitialVideoSize(handle_, width, height);
    }
    bool SendData(const void* data, int32_t size) override {
        return g_lib.sendData ? g_lib.sendData(handle_, data, size) : false;
    }
    void GetStats() override {
        if (g_lib.getStats) g_lib.getStats(handle_);
    }

private:
    PeerConnectHandle* handle_;
    std::shared_ptr<CPeerConnectCb> callbacks_;
};

}  // namespace

IPeerConnectInterface::~IPeerConnectInterface() = default;

// Callers that arrive during the load block in call_once until it ends, and then see everything it
// wrote to g_lib.
void IPeerConnectInterface::LoadDll() {
    // A load that throws leaves the flag unset, so the next call tries again.
    try {
        std::call_once(g_loadOnce, LoadPeerLinkLibrary);
    } catch (...) {
    }
}

bool IPeerConnectInterface::Support() {
    LoadDll();
    return g_lib.supported;
}

// Before the load this does nothing, and the count is not remembered for later.
void IPeerConnectInterface::SetFactoryCount(int32_t count, bool createNow) {
    if (g_lib.setFactoryCount) g_lib.setFactoryCount(count, createNow);
}

// Each successful call makes a new handle with its own wrapper. The result has no notifier until
// Init is called on it.
std::shared_ptr<IPeerConnectInterface> IPeerConnectInterface::Create() {
    if (!g_lib.createPeerConnect) return nullptr;
    PeerConnectHandle* handle = g_lib.createPeerConnect();
    if (!handle) return nullptr;
    return std::make_shared<CPeerConnectInterface>(handle);
}

}  // namespace peer_link
