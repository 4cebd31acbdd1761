#pragma once
// Folders, moving and deleting. A folder is only the `folder` text of manifest entries ("" is
// the root): it exists while some entry carries it. Moving and deleting change the manifest only
// inside the manifest transaction; neither touches anything on the local disk.
#include <expected>
#include <string>
#include <vector>

#include "session/state.h"
#include "store/errors.h"
#include "store/manifest.h"

namespace varnholt::workflow {

// '{}': the file's name, then the folder text or kRootFolderText.
inline constexpr const char* kRootFolderText = "the root folder";
// '{}': the lock holder.
inline constexpr const char* kBeingEditedText = "Cannot delete — file is being edited by {}";

// The distinct non-empty folder texts in ascending byte order.
std::vector<std::string> folder_list(const store::Manifest& manifest);
// The same for the bucket's manifest, fetched now. Errors: the manifest's texts.
std::expected<std::vector<std::string>, store::AppError>
list_folders(const session::Connection& connection);

// Sets the entry's folder to new_folder, stored exactly as given; a file already there is left
// as it is, and that is success. Errors: "File not found: {}", kNameTakenText when another entry
// of the same name already lies in new_folder, the manifest transaction's texts (a busy
// workspace is waited out first); on any error the manifest is unchanged.
std::expected<void, store::AppError> move_file(const session::Connection& connection,
                                               const std::string& file_id,
                                               const std::string& new_folder);

// Removes the file's manifest entry (an id not listed is no error), then its blob, lock object
// and lock history (failures leave orphans). Meanwhile the deletion holds the file's lock object
// itself, so no check-out starts. Refused by an unexpired lock of another user
// (kBeingEditedText), by a failure to read the lock object other than not-found ("S3 error: {}"),
// for an id that cannot name a key ("File not found: {}"), and with the manifest transaction's
// texts (a busy workspace is waited out first); a refusal leaves everything as it was, the lock
// object put back as the deletion found it. A lock object that is not UTF-8 or not a lock record
// does not block.
std::expected<void, store::AppError> delete_file(const session::Connection& connection,
                                                 const std::string& file_id);

} // namespace varnholt::workflow
