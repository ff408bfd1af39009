#include "store_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace local_store {

int EnsureOwnerOnlyDirectory(const std::string& folder) {
    // Walk the prefixes at each separator; runs of separators count as one.
    std::string prefix;
    for (size_t i = 0; i <= folder.size(); ++i) {
        bool end = i == folder.size();
        char c = end ? '/' : folder[i];
        bool sep = c == '/' || c == '\\';
        if (!end) {
            prefix += sep ? '/' : c;
        }
        if (!sep) {
            continue;
        }
        std::string part = prefix;
        while (!part.empty() && part.back() == '/') {
            part.pop_back();
        }
        if (part.empty()) {
            continue;  // the root folder
        }
        struct stat st {};
        if (stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
            continue;
        }
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return -1;
        }
    }
    return 0;
}

int EnsureOwnerOnlyFile(const std::string& path) {
    // Read-only is enough to create and to change rights; whether the file can be written is
    // for SQLite to find out (it opens a read-only file read-only). A link is not followed (its
    // target's rights are none of the store's business) and a FIFO or device does not block the
    // open: either is refused below as no regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    int rc = fstat(fd, &st);
    if (rc == 0 && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        rc = -1;
    }
    if (rc == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) {
        rc = fchmod(fd, st.st_mode & 0700);
        if (rc != 0 && errno == EROFS) {
            rc = 0;  // nothing can be written there either
        }
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return rc;
}

std::string ParentFolder(const std::string& path) {
    size_t pos = path.find_last_of("/\\");
    if (pos == std::string::npos) {
        return {};
    }
    return path.substr(0, pos);
}

}  // namespace local_store
