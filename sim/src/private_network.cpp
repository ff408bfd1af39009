#include "sim/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace sim {

namespace {

const char kXSockets[] = "/tmp/.X11-unix";

// The display number of a local $DISPLAY (":N", ":N.S", "unix:N"), or "" for none or a remote one.
std::string LocalDisplayNumber() {
  const char* d = getenv("DISPLAY");
  if (d == nullptr) return std::string();
  std::string s(d);
  if (s.rfind("unix:", 0) == 0) s.erase(0, 4);
  if (s.empty() || s[0] != ':') return std::string();
  std::string number;
  for (size_t i = 1; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) number.push_back(s[i]);
  return number;
}

// An X server picks its display number among the names of its network namespace's abstract
// sockets but also listens on /tmp/.X11-unix/X<N>, a folder the whole machine shares: a server
// started in here would take :0 while a server outside has it, and replace (then, when it ends,
// remove) that server's socket file. Clients that reach a display only through the file (WebKit's
// sandboxed web process is one) would then lose theirs. So the folder becomes this process's own
// too, in a mount namespace of its own; the display $DISPLAY names, if local, stays reachable.
bool PrivateXSocketFolder() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Mounts made from here on stay in here.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  mkdir(kXSockets, 01777);
  const int outside = open(kXSockets, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (outside < 0) return false;
  bool ok = mount("tmpfs", kXSockets, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=1777,size=64k") == 0;
  const std::string number = LocalDisplayNumber();
  if (ok && !number.empty()) {
    const std::string from = "/proc/self/fd/" + std::to_string(outside) + "/X" + number;
    const std::string to = std::string(kXSockets) + "/X" + number;
    struct stat st;
    if (stat(from.c_str(), &st) == 0) {
      const int f = open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
      if (f >= 0) close(f);
      // Without it the display is out of reach from in here, as it would be without the folder.
      mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr);
    }
  }
  close(outside);
  return ok;
}

}  // namespace

bool EnterPrivateNetwork() {
  setenv("PEER_LINK_ALLOW_LOOPBACK", "1", 1);
  if (!PrivateXSocketFolder()) return false;
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = false;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  close(fd);
  return up;
}

}  // namespace sim
