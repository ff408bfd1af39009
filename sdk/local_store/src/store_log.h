// Error lines of the store: level 60 through the process logger, tag "[database]" in the format.
#pragma once

namespace local_store {

void StoreLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace local_store
