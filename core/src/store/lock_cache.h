#pragma once
// The lock records a connection has read, by object key and the ETag the listing gave them, so
// that a listing of an unchanged bucket reads no lock object again.
#include <mutex>
#include <string>
#include <unordered_map>

#include "store/lock_records.h"

namespace varnholt::store {

struct CachedLock {
    std::string etag; // as listed
    LockFile lock;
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
