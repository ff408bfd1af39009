// Resolver internals built into the test: the hourly refresh under a test clock, the DNS servers
// text and its resolv.conf parser.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "async_resolver.h"
#include "dns_servers.h"
#include "resolver_test_util.h"

using async_resolver_interface::CAsyncResolver;
using async_resolver_interface::DnsServersText;
using async_resolver_interface::ParseResolvConfServers;
using namespace resolver_test;

namespace {

// A resolv.conf fixture in a private temporary folder, removed at the end.
class ResolvConfFile {
public:
    explicit ResolvConfFile(const std::string& text) {
        std::string tmplText = ::testing::TempDir() + "resolver_testXXXXXX";
        char* tmpl = tmplText.data();
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/resolv.conf";
        std::ofstream(path_) << text;
    }
    ~ResolvConfFile() {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

}  // namespace

TEST(ResolvConfParser, ServersInOrderWithoutRepeats) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> servers;
    } cases[] = {
        {"empty", "", {}},
        {"one", "nameserver 127.0.0.53\n", {"127.0.0.53"}},
        {"order kept, repeat dropped",
         "nameserver 10.0.0.2\nnameserver 10.0.0.1\nnameserver 10.0.0.2\n",
         {"10.0.0.2", "10.0.0.1"}},
        {"ipv6 normalised", "nameserver 2001:db8:0:0::1\n", {"2001:db8::1"}},
        {"comments and other keywords",
         "# nameserver 1.1.1.1\n; nameserver 2.2.2.2\nsearch lan\noptions ndots:2\n"
         "nameserver 3.3.3.3 # trailing\n",
         {"3.3.3.3"}},
        {"tabs, leading blanks, no final newline", "  \tnameserver\t4.4.4.4", {"4.4.4.4"}},
        {"names and junk are not servers",
         "nameserver dns.example\nnameserver\nnameserver 300.1.1.1\nnameserverx 5.5.5.5\n", {}},
        {"crlf line ends", "nameserver 6.6.6.6\r\nnameserver ::1\r\n", {"6.6.6.6", "::1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.servers, ParseResolvConfServers(c.text)) << c.name;
    }
}

TEST(DnsServersText, JoinsServersForLiteralAddressesOnly) {
    ResolvConfFile conf("nameserver 127.0.0.53\nnameserver ::1\nnameserver 127.0.0.53\n");
    EXPECT_EQ("127.0.0.53,::1", DnsServersText("127.0.0.1", conf.path().c_str()));
    EXPECT_EQ("127.0.0.53,::1", DnsServersText("::1", conf.path().c_str()));
    EXPECT_EQ("", DnsServersText("", conf.path().c_str()));
    EXPECT_EQ("", DnsServersText("localhost", conf.path().c_str()));
    EXPECT_EQ("", DnsServersText("127.0.0.1", (conf.path() + ".missing").c_str()));
}

TEST(CAsyncResolverServers, AnswerCarriesServersOfTheConfiguration) {
    ResolvConfFile conf("nameserver 127.0.0.53\n");
    auto resolver = std::make_shared<CAsyncResolver>(1);
    resolver->SetResolvConfPath(conf.path());
    auto notice = std::make_shared<RecordingNotice>();
    addrinfo hints = Hints(0);
    std::shared_ptr<addrinfo> result;
    ASSERT_EQ(0, resolver->Resolve("127.0.0.1", &hints, notice, nullptr, result, nullptr));
    ASSERT_TRUE(notice->WaitCalls(1));
    EXPECT_EQ("127.0.0.53", notice->Calls()[0].dnsServers);
    std::string servers;
    ASSERT_EQ(0, resolver->Resolve("127.0.0.1", &hints, nullptr, nullptr, result, &servers));
    EXPECT_EQ("127.0.0.53", servers);
}

TEST(CAsyncResolverRefresh, RefreshesCachedHostsAfterAnHour) {
    auto now = std::make_shared<std::atomic<int64_t>>(1'000'000);
    auto resolver = std::make_shared<CAsyncResolver>(1, [now] { return now->load(); });
    auto notice = std::make_shared<RecordingNotice>();
    addrinfo hints = Hints();
    std::shared_ptr<addrinfo> result;
    ASSERT_EQ(0, resolver->Resolve("localhost", &hints, notice, nullptr, result, nullptr));
    ASSERT_TRUE(notice->WaitCalls(1));
    std::shared_ptr<addrinfo> first = Cached(*resolver, "localhost");
    ASSERT_TRUE(first);

    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(700)); };
    auto replaced = [&](const std::shared_ptr<addrinfo>& old) {
        for (int i = 0; i < 1000; ++i) {
            auto cur = Cached(*resolver, "localhost");
            if (cur && cur.get() != old.get()) {
                return cur;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::shared_ptr<addrinfo>();
    };

    // Exactly one hour is not yet due.
    now->store(1'000'000 + 3600);
    settle();
    EXPECT_EQ(first.get(), Cached(*resolver, "localhost").get());

    // Past the hour the entry is looked up again and replaced; the old list stays valid.
    now->store(1'000'000 + 3601);
    std::shared_ptr<addrinfo> second = replaced(first);
    ASSERT_TRUE(second) << "refresh did not replace the entry";
    EXPECT_NE(nullptr, first->ai_addr);

    // A clock moved back waits until it again passes the last refresh by more than an hour.
    now->store(1'000'000);
    settle();
    EXPECT_EQ(second.get(), Cached(*resolver, "localhost").get());
    now->store(1'000'000 + 3601 + 3601);
    EXPECT_TRUE(replaced(second));
    EXPECT_EQ(1u, notice->Calls().size()) << "refreshes call no notice";
}

TEST(CAsyncResolverLifetime, DestroyWithQueuedWorkStopsPromptly) {
    auto resolver = std::make_shared<CAsyncResolver>(0);  // clamped to one lookup worker
    addrinfo hints = Hints(AI_NUMERICHOST);
    std::shared_ptr<addrinfo> result;
    auto notice = std::make_shared<RecordingNotice>();
    ASSERT_EQ(0, resolver->Resolve("127.0.3.200", &hints, notice, nullptr, result, nullptr));
    ASSERT_TRUE(notice->WaitCalls(1)) << "a count below one still serves the lookup queue";
    for (int i = 0; i < 20; ++i) {
        std::string host = "127.0.3." + std::to_string(i);
        ASSERT_EQ(0, resolver->Resolve(host.c_str(), &hints, nullptr, nullptr, result, nullptr));
    }
    auto start = std::chrono::steady_clock::now();
    resolver.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

namespace {

// Voluntary switches (sleeps a wake-up ended) of the process's "DnsResolution" threads.
uint64_t ResolverWakeups() {
    uint64_t total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name != "DnsResolution") continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoull(line.substr(24));
        }
    }
    closedir(dir);
    return total;
}

}  // namespace

TEST(CAsyncResolverLifetime, IdleWorkersSleepUntilWorkOrTheStop) {
    auto resolver = std::make_shared<CAsyncResolver>(3);  // the system clock
    auto notice = std::make_shared<RecordingNotice>();
    addrinfo hints = Hints(AI_NUMERICHOST);
    std::shared_ptr<addrinfo> result;
    ASSERT_EQ(0, resolver->Resolve("127.0.4.1", &hints, notice, nullptr, result, nullptr));
    ASSERT_TRUE(notice->WaitCalls(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Five idle workers (three lookup, two refresh) over one second: none wakes.
    const uint64_t before = ResolverWakeups();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(ResolverWakeups() - before, 1u);
    // A request still wakes a worker at once.
    ASSERT_EQ(0, resolver->Resolve("127.0.4.2", &hints, notice, nullptr, result, nullptr));
    ASSERT_TRUE(notice->WaitCalls(2));
    resolver.reset();  // and the stop wakes them all: the joins end
}

namespace {

// The process's threads named "DnsResolution".
int ResolverThreads() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string name;
        std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
        if (name == "DnsResolution") ++count;
    }
    closedir(dir);
    return count;
}

bool WaitThreads(int count) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ResolverThreads() != count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

// The requests queued behind a running lookup when the resolver goes are dropped: their notices
// are never called, and the destructor waits for the running one only.
TEST(CAsyncResolverLifetime, DestroyDropsTheRequestsQueuedBehindARunningLookup) {
    const int before = ResolverThreads();
    auto resolver = std::make_shared<CAsyncResolver>(1);
    ASSERT_TRUE(WaitThreads(before + 3));  // one lookup worker, two refresh workers
    addrinfo hints = Hints(AI_NUMERICHOST);
    std::shared_ptr<addrinfo> result;
    auto running = std::make_shared<RecordingNotice>(/*block=*/true);
    ASSERT_EQ(0, resolver->Resolve("127.0.5.1", &hints, running, nullptr, result, nullptr));
    ASSERT_TRUE(running->WaitCalls(1));  // the only lookup worker is held inside this request
    auto queued = std::make_shared<RecordingNotice>();
    for (int i = 0; i < 20; ++i) {
        std::string host = "127.0.6." + std::to_string(i);
        ASSERT_EQ(0, resolver->Resolve(host.c_str(), &hints, queued, nullptr, result, nullptr));
    }
    std::thread destroyer([&] { resolver.reset(); });
    // The stop has been given once the refresh workers are gone; then the held request ends.
    EXPECT_TRUE(WaitThreads(before + 1));
    running->Release();
    destroyer.join();
    EXPECT_EQ(ResolverThreads(), before);
    EXPECT_EQ(0u, queued->Calls().size());
}
