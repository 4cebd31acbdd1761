#pragma once
// A manifest transaction whose change may find that there is nothing to record, in which case
// the manifest is not written again (the lock is still taken and released as usual).
#include <expected>
#include <functional>

#include "app/state.h"
#include "store/errors.h"
#include "store/manifest.h"

namespace varnholt::upload {

enum class Save { Yes, No };

// change gets the fresh manifest; Save::No leaves the stored manifest untouched. Errors: those
// of the transaction (acquiring the lock, fetching, saving) or of the change.
std::expected<void, store::AppError> commit_manifest_change(
    const app::Connection& connection,
    const std::function<std::expected<Save, store::AppError>(store::Manifest&)>& change);

} // namespace varnholt::upload
