// A process in a network namespace of its own (sim::EnterPrivateNetwork) that starts an X server
// must leave the machine's X servers alone. Display numbers are chosen among a namespace's
// abstract socket names, while the socket files in /tmp/.X11-unix are the machine's: a server
// started inside took the number of a server outside and replaced its file, then removed it when
// it ended, and clients outside that reach a display only by its file (WebKit's sandboxed web
// process) could no longer open it. Each case runs the private part in a child process; the test
// process stays outside.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim/private_network.h"

extern char** environ;

namespace {

std::string SocketFile(const std::string& number) { return "/tmp/.X11-unix/X" + number; }

// Whether a server listens on the socket file (an abstract name when `abstract`).
bool Listening(const std::string& number, bool abstract = false) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = SocketFile(number);
  socklen_t len = sizeof(sa_family_t) + path.size();
  if (abstract) {
    a.sun_path[0] = '\0';
    path.copy(a.sun_path + 1, path.size());
    len += 1;
  } else {
    path.copy(a.sun_path, path.size());
  }
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
  close(fd);
  return ok;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An Xvfb; with `display` empty it chooses its number and `display` gets it.
struct Xvfb {
  pid_t pid = 0;
  std::string display;
  bool Start(const std::string& number) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::vector<std::string> args = {"Xvfb", "-screen", "0", "320x240x24", "-nolisten", "tcp"};
    if (number.empty()) {
      args.insert(args.end(), {"-displayfd", std::to_string(fds[1])});
    } else {
      // Named: no lock file in the machine's /tmp either.
      args.insert(args.begin() + 1, {":" + number, "-nolock"});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!number.empty()) posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid = 0;
      close(fds[0]);
      return false;
    }
    if (number.empty()) {
      char c = 0;
      while (read(fds[0], &c, 1) == 1 && c != '\n') display.push_back(c);
      close(fds[0]);
      return !display.empty();
    }
    close(fds[0]);
    display = number;
    // Named servers say nothing: ready once they answer on their name and on their socket file.
    // The server listens on the abstract name first and binds the file after it, so an answer
    // on the name alone does not mean the file answers yet.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (Listening(number, true) && Listening(number)) return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
  ~Xvfb() { Stop(); }
};

// A child process that enters the private network and answers through a pipe: one byte per step.
struct Inside {
  pid_t pid = 0;
  int to_child = -1, from_child = -1;
  template <typename Body>
  void Run(Body body) {
    int down[2], up[2];
    ASSERT_EQ(pipe2(down, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(up, O_CLOEXEC), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(down[1]);
      close(up[0]);
      auto say = [&](char c) { (void)!write(up[1], &c, 1); };
      auto wait_go = [&] {
        char c;
        return read(down[0], &c, 1) == 1;
      };
      if (!sim::EnterPrivateNetwork()) {
        say('s');
        _exit(0);
      }
      body(say, wait_go);
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    to_child = down[1];
    from_child = up[0];
  }
  // The child's next word; 0 when it ended.
  char Next() {
    char c = 0;
    return read(from_child, &c, 1) == 1 ? c : 0;
  }
  void Go() { (void)!write(to_child, "g", 1); }
  int Finish() {
    if (to_child >= 0) close(to_child);
    if (from_child >= 0) close(from_child);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return status;
  }
};

class PrivateNetwork : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(outside_.Start("")) << "Xvfb could not start";
    file_ = SocketFile(outside_.display);
    inode_ = Inode(file_);
    ASSERT_NE(inode_, 0u);
    ASSERT_TRUE(Listening(outside_.display));
  }
  // The server outside is still reachable by its own socket file.
  void ExpectOutsideKeptItsFile(const char* when) {
    EXPECT_EQ(Inode(file_), inode_) << when << ": " << file_ << " was replaced or removed";
    EXPECT_TRUE(Listening(outside_.display)) << when << ": " << file_ << " does not answer";
  }
  Xvfb outside_;
  std::string file_;
  ino_t inode_ = 0;
};

TEST_F(PrivateNetwork, AServerStartedInsideWithTheSameNumberLeavesTheOutsideServersFile) {
  const std::string number = outside_.display;
  Inside inside;
  inside.Run([&](auto say, auto wait_go) {
    unsetenv("DISPLAY");
    Xvfb same;
    if (!same.Start(number)) {
      say('f');
      return;
    }
    // Its own file answers inside, where sandboxed clients of its own would look.
    say(Listening(number) ? 'y' : 'n');
    wait_go();
    same.Stop();
    say('e');
  });
  const char first = inside.Next();
  if (first == 's') {
    inside.Finish();
    GTEST_SKIP() << "no network namespace of our own here";
  }
  ASSERT_NE(first, 'f') << "a server of the same number could not start inside";
  EXPECT_EQ(first, 'y') << "the inside server's socket file does not answer inside";
  ExpectOutsideKeptItsFile("while the inside server runs");
  inside.Go();
  EXPECT_EQ(inside.Next(), 'e');
  ExpectOutsideKeptItsFile("after the inside server ended");
  EXPECT_EQ(inside.Finish(), 0);
}

TEST_F(PrivateNetwork, TheDisplayNamedBeforeEnteringStaysReachableAndIsNotTaken) {
  const std::string number = outside_.display;
  const ino_t inode = inode_;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  Inside inside;
  inside.Run([&](auto say, auto) {
    // By its file, the only way in from another network namespace.
    say(Listening(number) && Inode(SocketFile(number)) == inode ? 'y' : 'n');
    // A server that chooses its number inside takes another one than the named display's.
    Xvfb chosen;
    if (!chosen.Start("")) {
      say('f');
      return;
    }
    say(chosen.display != number && Listening(chosen.display) ? 'y' : 'n');
    say(Listening(number) && Inode(SocketFile(number)) == inode ? 'y' : 'n');
  });
  unsetenv("DISPLAY");
  const char reach = inside.Next();
  if (reach == 's') {
    inside.Finish();
    GTEST_SKIP() << "no network namespace of our own here";
  }
  EXPECT_EQ(reach, 'y') << "display :" << number << " is out of reach inside";
  const char other = inside.Next();
  ASSERT_NE(other, 'f') << "a server could not start inside";
  EXPECT_EQ(other, 'y') << "the server started inside took :" << number << " or does not answer";
  EXPECT_EQ(inside.Next(), 'y') << "display :" << number << " lost inside to the new server";
  EXPECT_EQ(inside.Finish(), 0);
  ExpectOutsideKeptItsFile("after the inside server ended");
}

}  // namespace
