// Owner-only folders and files for the store: the store holds the statistics key pair and
// session answers, so nobody but the owner may read it.
#pragma once

#include <string>

namespace local_store {

// Creates folder and its missing parents with mode 0700; folders that exist are left as they
// are. 0 on success (also for an empty text), -1 with errno set otherwise.
int EnsureOwnerOnlyDirectory(const std::string& folder);

// Makes sure the file at path exists and is readable and writable by its owner only: creates it
// empty with mode 0600 when missing, and takes group and other rights away from an existing
// regular file of ours. Anything else at path (a symbolic link, a folder, a FIFO, a device) is
// refused without blocking. 0 on success, -1 with errno set otherwise.
int EnsureOwnerOnlyFile(const std::string& path);

// Folder part of path (text before the last "/" or "\"); empty when there is none.
std::string ParentFolder(const std::string& path);

}  // namespace local_store
