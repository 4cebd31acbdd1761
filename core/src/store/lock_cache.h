#pragma once
// The lock objects a connection has read, by object key and the ETag the listing gave them, so
// that a listing of an unchanged bucket reads no lock object again: lock records, and objects
// there that are none (junk anyone with the bucket's keys can leave), which an ETag pins as well.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "store/lock_records.h"

namespace varnholt::store {

struct CachedLock {
    std::string etag;             // as listed
    std::optional<LockFile> lock; // none: the object is no lock record
    std::string warning;          // the diagnostic line such an object gives at every listing
};

class LockRecordCache {
  public:
    using Records = std::unordered_map<std::string, CachedLock>; // by object key

    // Copies in and out: the cache's mutex is never held while its caller takes another lock or
    // waits on the store.
    Records snapshot() const;
    void replace(Records records);
    void clear();

  private:
    mutable std::mutex m_mutex;
    Records m_records;
};

} // namespace varnholt::store
