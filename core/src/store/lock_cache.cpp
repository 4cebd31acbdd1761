/*
 * Guards the connection's cached lock records with one mutex, copying the whole map in or out
 * under it.
 */
#include "store/lock_cache.h"

#include <utility>

namespace varnholt::store {

LockRecordCache::Records LockRecordCache::snapshot() const {
    std::lock_guard guard(m_mutex);
    return m_records;
}

void LockRecordCache::replace(Records records) {
    std::lock_guard guard(m_mutex);
    m_records = std::move(records);
}

void LockRecordCache::clear() {
    replace({});
}

} // namespace varnholt::store
