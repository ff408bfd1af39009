// The resolver through its public interface and the process-wide instance, on loopback names only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>

#include "async_resolver/async_resolver_interface.h"
#include "resolver_test_util.h"

using async_resolver_interface::IAsyncResolverInterface;
using namespace resolver_test;

namespace {

std::shared_ptr<IAsyncResolverInterface> Resolver() {
    return IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
}

std::string Ipv4Of(const std::shared_ptr<addrinfo>& list) {
    std::string v4, v6;
    IAsyncResolverInterface::Parse(list, v4, v6);
    return v4;
}

std::string Ipv6Of(const std::shared_ptr<addrinfo>& list) {
    std::string v4, v6;
    IAsyncResolverInterface::Parse(list, v4, v6);
    return v6;
}

// The process resolver keeps every answer for the life of the process, keyed on the exact text
// of the request. A test that needs a miss asks for a name no request of the process has used
// yet, so that it holds when it runs again in the same process.

// A loopback address of its own at each call (127.16.0.1, 127.16.0.2, ...).
std::string FreshLoopbackV4() {
    static std::atomic<unsigned> calls{0};
    const unsigned n = ++calls;
    return "127." + std::to_string(16 + n / 65536 % 200) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

// "::1" written another way at each call: its seven zero groups with one to four digits each
// (16384 spellings).
std::string FreshLoopbackV6Spelling() {
    static std::atomic<unsigned> calls{0};
    unsigned widths = calls++;
    std::string text;
    for (int group = 0; group < 7; ++group) {
        text.append(1 + widths % 4, '0');
        text += ':';
        widths /= 4;
    }
    return text + "1";
}

// Another spelling of "localhost" at each call (host names are not case-sensitive), never the
// plain one, which other tests resolve: bit i of the count puts letter i in upper case.
std::string FreshLocalhostSpelling() {
    static std::atomic<unsigned> calls{0};
    unsigned upper = 1 + calls++ % 510;
    std::string name = "localhost";
    for (char& c : name) {
        if (upper & 1) c = static_cast<char>(c - 'a' + 'A');
        upper >>= 1;
    }
    return name;
}

// Occupies every lookup worker with a notice that blocks until released, so that later requests
// wait in the queue. Each blocker uses a literal host of its own so that it really goes to a
// worker.
struct BusyWorkers {
    BusyWorkers(IAsyncResolverInterface& resolver, int count) {
        for (int i = 0; i < count; ++i) {
            auto notice = std::make_shared<RecordingNotice>(true);
            std::string host = FreshLoopbackV4();
            addrinfo hints = Hints(AI_NUMERICHOST);
            std::shared_ptr<addrinfo> result;
            EXPECT_EQ(0, resolver.Resolve(host.c_str(), &hints, notice, nullptr, result, nullptr));
            EXPECT_TRUE(notice->WaitCalls(1)) << host;
            notices.push_back(notice);
        }
    }
    ~BusyWorkers() { Release(); }
    void Release() {
        for (auto& n : notices) {
            n->Release();
        }
    }
    std::vector<std::shared_ptr<RecordingNotice>> notices;
};

}  // namespace

TEST(AsyncResolverLiterals, FamiliesAreTellApart) {
    struct Case {
        const char* text;
        bool v4;
        bool v6;
    } cases[] = {
        {"127.0.0.1", true, false},
        {"255.255.255.255", true, false},
        {"::1", false, true},
        {"fe80::1", false, true},
        {"::ffff:127.0.0.1", false, true},
        {"localhost", false, false},
        {"127.1", false, false},  // inet_pton takes only the full dotted form
        {"256.0.0.1", false, false},
        {"[::1]", false, false},
        {"", false, false},
        {nullptr, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v4, IAsyncResolverInterface::IsIpv4Literal(c.text)) << (c.text ? c.text : "null");
        EXPECT_EQ(c.v6, IAsyncResolverInterface::IsIpv6Literal(c.text)) << (c.text ? c.text : "null");
    }
}

TEST(AsyncResolverParse, TakesLastAddressOfEachFamily) {
    // Fixture list: 10.0.0.1, an AF_UNIX entry (skipped), ::1, 10.0.0.2, fd00::2.
    sockaddr_in a1{}, a2{};
    a1.sin_family = a2.sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.0.1", &a1.sin_addr);
    inet_pton(AF_INET, "10.0.0.2", &a2.sin_addr);
    sockaddr_in6 b1{}, b2{};
    b1.sin6_family = b2.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::1", &b1.sin6_addr);
    inet_pton(AF_INET6, "fd00::2", &b2.sin6_addr);
    sockaddr unix_addr{};
    unix_addr.sa_family = AF_UNIX;

    addrinfo n[5]{};
    n[0].ai_family = AF_INET, n[0].ai_addr = reinterpret_cast<sockaddr*>(&a1);
    n[1].ai_family = AF_UNIX, n[1].ai_addr = &unix_addr;
    n[2].ai_family = AF_INET6, n[2].ai_addr = reinterpret_cast<sockaddr*>(&b1);
    n[3].ai_family = AF_INET, n[3].ai_addr = reinterpret_cast<sockaddr*>(&a2);
    n[4].ai_family = AF_INET6, n[4].ai_addr = reinterpret_cast<sockaddr*>(&b2);
    for (int i = 0; i < 4; ++i) {
        n[i].ai_next = &n[i + 1];
    }
    std::shared_ptr<addrinfo> list(&n[0], [](addrinfo*) {});

    std::string v4 = "old", v6 = "old";
    IAsyncResolverInterface::Parse(list, v4, v6);
    EXPECT_EQ("10.0.0.2", v4);
    EXPECT_EQ("fd00::2", v6);

    n[1].ai_next = nullptr;  // 10.0.0.1 and the skipped entry only
    IAsyncResolverInterface::Parse(list, v4, v6);
    EXPECT_EQ("10.0.0.1", v4);
    EXPECT_EQ("", v6);

    IAsyncResolverInterface::Parse(nullptr, v4, v6);
    EXPECT_EQ("", v4);
    EXPECT_EQ("", v6);
}

TEST(AsyncResolverInstance, OneProcessResolver) {
    auto first = Resolver();
    ASSERT_TRUE(first);
    // Later calls ignore their count and their candidate.
    EXPECT_EQ(first, IAsyncResolverInterface::GetAsyncResolverInstance(7, nullptr));
    EXPECT_EQ(first, IAsyncResolverInterface::GetAsyncResolverInstance(3, first));
}

namespace {
class ForeignResolver : public IAsyncResolverInterface {
public:
    int Resolve(const char*, const addrinfo*, std::shared_ptr<async_resolver_interface::IAsyncResolverResultNotic>,
                void*, std::shared_ptr<addrinfo>&, std::string*) override {
        return 42;
    }
};
}  // namespace

TEST(AsyncResolverInstanceDeathTest, ForeignCandidateIsNotAdopted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a fresh child process, so this is the first call of that process.
    EXPECT_EXIT(
        {
            auto foreign = std::make_shared<ForeignResolver>();
            auto resolver = IAsyncResolverInterface::GetAsyncResolverInstance(3, foreign);
            addrinfo hints = Hints();
            std::shared_ptr<addrinfo> result;
            bool own = resolver && resolver != std::static_pointer_cast<IAsyncResolverInterface>(foreign) &&
                       resolver->Resolve(nullptr, &hints, nullptr, nullptr, result, nullptr) == -1;
            std::exit(own ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {
std::atomic<int> g_callsDuringExit{0};
std::atomic<bool> g_exiting{false};

// Runs after the process has let its resolver go (it was registered before the resolver was
// made): holds the exit until the asking thread has asked a good many times more.
void WaitForAsksDuringExit() {
    g_exiting = true;
    for (int i = 0; i < 500 && g_callsDuringExit.load() < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
}  // namespace

// A thread that still asks for the resolver while the process runs its exit handlers (a
// statistics thread that outlives main) gets it or nothing, never a freed one (under
// AddressSanitizer a use after free ends the child with a report and another code).
TEST(AsyncResolverInstanceDeathTest, AskedForWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(&WaitForAsksDuringExit);
            std::atomic<bool> made{false};
            std::thread asker([&made] {
                addrinfo hints = Hints(AI_NUMERICHOST);
                for (;;) {
                    auto resolver = IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
                    made = true;
                    std::shared_ptr<addrinfo> result;
                    if (resolver) resolver->Resolve("127.0.0.1", &hints, nullptr, nullptr, result, nullptr);
                    if (g_exiting) ++g_callsDuringExit;
                }
            });
            asker.detach();
            while (!made) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AsyncResolverResolve, NullHostFails) {
    auto resolver = Resolver();
    addrinfo hints = Hints();
    std::shared_ptr<addrinfo> result(nullptr);
    std::string servers = "stale";
    auto notice = std::make_shared<RecordingNotice>();
    EXPECT_EQ(-1, resolver->Resolve(nullptr, &hints, notice, nullptr, result, &servers));
    EXPECT_FALSE(result);
    EXPECT_EQ("", servers);
    EXPECT_FALSE(notice->WaitCalls(1, std::chrono::milliseconds(300)));
}

TEST(AsyncResolverResolve, MissIsAnsweredOnWorkerThenCached) {
    auto resolver = Resolver();
    const std::string name = FreshLocalhostSpelling();
    const std::string otherSpelling = FreshLocalhostSpelling();
    addrinfo hints = Hints();
    auto notice = std::make_shared<RecordingNotice>();
    int user = 0;
    std::shared_ptr<addrinfo> result;
    std::string servers = "stale";
    ASSERT_EQ(0, resolver->Resolve(name.c_str(), &hints, notice, &user, result, &servers));
    EXPECT_FALSE(result) << "a miss queues and answers later";
    EXPECT_EQ("", servers);

    ASSERT_TRUE(notice->WaitCalls(1));
    NoticeCall call = notice->Calls()[0];
    EXPECT_EQ(name, call.host);
    EXPECT_EQ(&user, call.user);
    ASSERT_TRUE(call.result);
    EXPECT_EQ("127.0.0.1", Ipv4Of(call.result));
    EXPECT_NE(std::this_thread::get_id(), call.thread);
    EXPECT_EQ("DnsResolution", call.threadName);

    // Now a hit: the same shared list, the same servers text, and no notice.
    auto second = std::make_shared<RecordingNotice>();
    std::shared_ptr<addrinfo> cached;
    std::string cachedServers;
    ASSERT_EQ(0, resolver->Resolve(name.c_str(), &hints, second, nullptr, cached, &cachedServers));
    EXPECT_EQ(call.result.get(), cached.get());
    EXPECT_EQ(call.dnsServers, cachedServers);
    EXPECT_FALSE(second->WaitCalls(1, std::chrono::milliseconds(300)));

    // The key is the exact text: another spelling is another entry and another lookup.
    auto upper = std::make_shared<RecordingNotice>();
    std::shared_ptr<addrinfo> none;
    ASSERT_EQ(0, resolver->Resolve(otherSpelling.c_str(), &hints, upper, nullptr, none, nullptr));
    EXPECT_FALSE(none);
    ASSERT_TRUE(upper->WaitCalls(1));
    EXPECT_NE(call.result.get(), upper->Calls()[0].result.get());
}

TEST(AsyncResolverResolve, LiteralsGoThroughLookupIncludingIpv6Only) {
    auto resolver = Resolver();
    // No AI_ADDRCONFIG: the IPv6 loopback must resolve even where no global IPv6 is configured.
    addrinfo hints = Hints(0);
    const std::string v6 = FreshLoopbackV6Spelling();
    auto notice = std::make_shared<RecordingNotice>();
    std::shared_ptr<addrinfo> result;
    ASSERT_EQ(0, resolver->Resolve(v6.c_str(), &hints, notice, nullptr, result, nullptr));
    EXPECT_FALSE(result) << "a literal is not answered without a lookup";
    ASSERT_TRUE(notice->WaitCalls(1));
    auto list = notice->Calls()[0].result;
    ASSERT_TRUE(list);
    EXPECT_EQ("", Ipv4Of(list));
    EXPECT_EQ("::1", Ipv6Of(list));
    // An IPv6-only answer is cached like any other.
    EXPECT_EQ(list.get(), Cached(*resolver, v6.c_str()).get());

    const std::string address = FreshLoopbackV4();
    auto v4 = std::make_shared<RecordingNotice>();
    ASSERT_EQ(0, resolver->Resolve(address.c_str(), &hints, v4, nullptr, result, nullptr));
    ASSERT_TRUE(v4->WaitCalls(1));
    EXPECT_EQ(address, Ipv4Of(v4->Calls()[0].result));
}

TEST(AsyncResolverResolve, FailedLookupIsReportedAndNotCached) {
    auto resolver = Resolver();
    // AI_NUMERICHOST keeps the lookup off the network: a name fails at once.
    addrinfo hints = Hints(AI_NUMERICHOST);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto notice = std::make_shared<RecordingNotice>();
        std::shared_ptr<addrinfo> result;
        std::string servers;
        ASSERT_EQ(0, resolver->Resolve("nohost.invalid", &hints, notice, nullptr, result, &servers));
        EXPECT_FALSE(result);
        ASSERT_TRUE(notice->WaitCalls(1)) << "attempt " << attempt;
        auto call = notice->Calls()[0];
        EXPECT_FALSE(call.result);
        EXPECT_EQ("", call.dnsServers);
    }
    EXPECT_FALSE(Cached(*resolver, "nohost.invalid"));
}

TEST(AsyncResolverResolve, NoticeMayResolveAgainFromItsCall) {
    auto resolver = Resolver();
    addrinfo hints = Hints(0);
    auto notice = std::make_shared<RecordingNotice>();
    std::shared_ptr<addrinfo> inner;
    int innerRc = -2;
    notice->onCall = [&](const NoticeCall& call) {
        addrinfo h = Hints(0);
        innerRc = resolver->Resolve(call.host.c_str(), &h, nullptr, nullptr, inner, nullptr);
    };
    std::shared_ptr<addrinfo> result;
    ASSERT_EQ(0, resolver->Resolve(FreshLoopbackV4().c_str(), &hints, notice, nullptr, result, nullptr));
    ASSERT_TRUE(notice->WaitCalls(1));
    EXPECT_EQ(0, innerRc);
    EXPECT_EQ(notice->Calls()[0].result.get(), inner.get()) << "the host is cached before the notice";
}

TEST(AsyncResolverResolve, SecondRequestQueuedBehindFirstIsAnsweredFromCache) {
    auto resolver = Resolver();
    // Hold every lookup worker so that both requests are queued before either is looked up,
    // then free exactly one worker to serve them one after the other.
    BusyWorkers busy(*resolver, 3);
    const std::string host = FreshLoopbackV4();
    addrinfo hints = Hints(0);
    auto a = std::make_shared<RecordingNotice>();
    auto b = std::make_shared<RecordingNotice>();
    std::shared_ptr<addrinfo> ra, rb;
    ASSERT_EQ(0, resolver->Resolve(host.c_str(), &hints, a, nullptr, ra, nullptr));
    ASSERT_EQ(0, resolver->Resolve(host.c_str(), &hints, b, nullptr, rb, nullptr));
    EXPECT_FALSE(ra);
    EXPECT_FALSE(rb);
    busy.notices[0]->Release();
    ASSERT_TRUE(a->WaitCalls(1));
    ASSERT_TRUE(b->WaitCalls(1));
    ASSERT_TRUE(a->Calls()[0].result);
    EXPECT_EQ(a->Calls()[0].result.get(), b->Calls()[0].result.get())
        << "one lookup, one shared list for both requests";
}

TEST(AsyncResolverResolve, NoticeGoneBeforeAnswerIsNotCalled) {
    auto resolver = Resolver();
    BusyWorkers busy(*resolver, 3);
    const std::string host = FreshLoopbackV4();
    addrinfo hints = Hints(0);
    auto calls = std::make_shared<std::atomic<int>>(0);
    {
        auto notice = std::make_shared<RecordingNotice>();
        notice->onCall = [calls](const NoticeCall&) { calls->fetch_add(1); };
        std::shared_ptr<addrinfo> result;
        ASSERT_EQ(0, resolver->Resolve(host.c_str(), &hints, notice, nullptr, result, nullptr));
    }  // the only owner lets go while the request still waits for a worker
    busy.Release();
    EXPECT_TRUE(WaitCached(*resolver, host.c_str())) << "the answer is still cached";
    EXPECT_EQ(0, calls->load());
}

TEST(AsyncResolverPrepare, WarmsTheCacheFromTheConfiguredList) {
    ASSERT_EQ(0, setenv("CLOUDPHONE_DNS_WARMUP_HOSTS", "localhost, 127.0.0.8", 1));
    IAsyncResolverInterface::Prepare(3, nullptr);
    auto resolver = Resolver();
    EXPECT_TRUE(WaitCached(*resolver, "localhost"));
    EXPECT_TRUE(WaitCached(*resolver, "127.0.0.8"));
    unsetenv("CLOUDPHONE_DNS_WARMUP_HOSTS");
}
