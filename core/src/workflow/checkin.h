#pragma once
// check-in: store the working copy (or the file the caller names) as the file's next version
// when it differs from what check-out delivered, then release the lock.
//
// THE PROTOCOL (the states are ContentState in checkin_protocol.h)
//
// Peers read only .varnholt/files/<id> ("the blob"), so the blob must hold the listed content
// whenever no check-in is in flight. The rule: the check-in decides its answer only once none of
// its requests can still land, and no request of ours changes what others read after we answered
// or after our lock on the file is gone.
//
//  state          request                                condition             lease?
//  Unstaged    -> PUT   staging/<id>-<tag>                 none (fresh key)       no
//  Staged         HEAD  staging/<id>-<tag>  (its ETag)       -                      no
//  (manifest lock taken: PUT manifest.lock If-None-Match *, or a stale one taken over If-Match)
//  Staged         GET   manifest.enc                         If-None-Match cached   -
//                 GET   locks/<id>.lock (still ours?)        -                      -
//                 HEAD  salt, passphrase-check (key data)    ETags as proved        -
//  Staged      -> COPY  files/<id> -> <staged>-previous      source If-Match        yes
//  PreviousKept-> COPY  staging/<id>-<tag> -> files/<id>     source If-Match        yes
//  Placing        PUT   manifest.enc (each attempt)          If-Match fetched ETag  yes
//                 PUT   manifest.enc (fence, unchanged)      If-Match same ETag     yes
//  (settle, manifest lock still held)
//  Saved       -> DELETE staging/<id>-<tag> (up to 3 tries)  none                   no
//                 -> Committed, or CommittedSourceLeft when the delete kept failing
//  in doubt    -> DELETE staging/<id>-<tag>                  none                   no
//                 -> SaveInDoubt: nothing copied back, the previous kept
//  not saved   -> DELETE staging/<id>-<tag>, then
//                 COPY  <staged>-previous -> files/<id>      source If-Match        yes
//                 -> RolledBack, or Unsettled (delete or copy back failed)
//  (manifest lock released: DELETE manifest.lock If-Match as read, while it carries our token;
//   then, for SaveInDoubt or Unsettled only, a second transaction under a lock of its own)
//  Unsettled   -> DELETE staging/<id>-<tag> again; still there -> stays Unsettled
//  SaveInDoubt -> PUT   manifest.enc unchanged (the fence)   If-Match fetched ETag  yes
//                 listed entry ours -> Committed; the one replaced -> copy back as above;
//                 another -> RolledBack (not ours to restore); no fence -> stays as it was
//  (end)          DELETE <staged>-previous  only in Committed / RolledBack with the staged gone
//                 DELETE locks/<id>.lock   If-Match as read before the upload (Committed only)
//
// When the answer is decided, and what a late arrival can do:
//  - A save is in doubt once any attempt went unanswered, whatever later attempts answered; only
//    a fence with a definite answer ends the doubt (its 412 means the held save may have landed:
//    the manifest is read again). A held save is conditioned on the fetched ETag, so once the
//    fence (or anybody's save) has replaced that version, it lands nowhere.
//  - A copy into place is conditioned on the staged ETag and its source is deleted before the
//    answer; a late copy finds no source. Where the delete keeps failing the late copy may still
//    land, so the member keeps the file's lock (CommittedSourceLeft: "saved, lock kept"), and no
//    teammate can check in a version that it would overwrite.
//  - A copy aside or back is conditioned on its source's ETag; the kept blob is deleted only
//    once the blob holds the listed content, so a late copy back finds nothing.
//  - Every write under the manifest lock goes through its lease (LeasedWriter): none is sent
//    once another client may have taken the lock over. Every request under it, reads included,
//    ends one attempt time-out after the lease or the command's wait runs out (RequestDeadline);
//    a read cut off there is a time-out, never an answer, and a save cut off there is in doubt.
//
// Answers (checkin_answer): Committed -> success, or kCheckedInLockKeptText where the lock's
// delete then failed; CommittedSourceLeft ->
// kCheckedInCopyPendingText; SaveInDoubt -> kCheckinOutcomeUnknownText (working copy, lock and
// previous blob kept; the next check-in settles it); any other state -> the commit transaction's
// own answer (the busy text only where another member's manifest lock was seen, else the storage
// text). Only Committed releases the lock.
//
// Repair: a leftover object under staging/ (kept or staged) is a source from which check-in,
// listing and collection put the listed content back into the blob; leftovers are deleted only
// once the blob holds the listed content (workflow/blob_repair.h).
#include <expected>
#include <optional>
#include <string>

#include "session/state.h"
#include "store/errors.h"

namespace varnholt::workflow {

// '{}': the source path.
inline constexpr const char* kWorkingCopyMissingText =
    "File not found at '{}'. Was it moved or deleted? Use 'Discard & Release' to release the lock "
    "without saving.";

// The user's lock is gone and another user holds the file. '{}': who broke the lock (the last
// forced unlock in the file's history since the user's own check-out), the holder, the time of
// the holder's lock; the second text when the history names nobody.
inline constexpr const char* kLockBrokenByText =
    "Your lock was broken by {}; {} has had the file checked out since {}. Your changes were not "
    "checked in and are still in your working copy.";
inline constexpr const char* kLockTakenText =
    "Your lock was broken; {} has had the file checked out since {}. Your changes were not "
    "checked in and are still in your working copy.";
// Someone committed after the version this check-out started from. '{}': the uploader of the
// listed version, then its number.
inline constexpr const char* kSupersededText =
    "{} checked in version {} after your check-out; your changes were not checked in and are "
    "still in your working copy.";
// The new version is committed, but the lock was taken meanwhile and stays. '{}': the version,
// the holder, the time of the holder's lock.
inline constexpr const char* kCheckedInLockTakenText =
    "Version {} was checked in, but your lock was broken meanwhile: {} has had the file checked "
    "out since {}, and that lock was left in place.";

// The outcome of the save could not be learnt: either version may end up listed.
inline constexpr const char* kCheckinOutcomeUnknownText =
    "It is not known yet whether your check-in was saved: the storage service did not answer in "
    "time. Your working copy and your lock are kept; check in again to settle it.";
// The new version is committed, but a copy of it made on the way may still reach the store, and
// could overwrite a later version: the lock is kept until it cannot. '{}': the version.
inline constexpr const char* kCheckedInCopyPendingText =
    "Version {} was checked in, but the storage service would not remove its staged copy, so your "
    "lock was kept. Check in again to release it.";
// The new version is committed, but the lock delete failed. '{}': the version, the storage text.
inline constexpr const char* kCheckedInLockKeptText =
    "Version {} was checked in, but your lock could not be released ({}). Check in again to "
    "release it.";

// Refuses with "File not found: {}", the name texts of working_copy_path, kWorkingCopyMissingText,
// "IO error: {}", "Crypto error: {}", "S3 error: {}" (also when the lock object cannot be read,
// and where the store kept failing the commit), kLockBrokenByText or kLockTakenText (a live lock
// of another user, read before anything is stored and again inside the commit, where the user's
// own lock was broken; kLockedBySinceText where the user held none), kSupersededText (the checksum
// record names a version older than the listed one), the busy text of the manifest lock where
// another member held it past the connection's busy wait, or kCheckinOutcomeUnknownText (the
// save's fate could not be learnt). Every refusal keeps the lock and the working copy, and leaves
// the listed version readable (see the protocol above). A committed version that cannot yet give
// up the lock answers kCheckedInCopyPendingText (its staged object would not go) or
// kCheckedInLockKeptText (the lock delete failed); the next check-in finds it committed and only
// releases the lock. After the commit the checksum record holds the committed digest, and it is
// kept after the lock is released: check-out replaces a working copy that still holds what this
// user checked in. The lock is released as it was read before the upload (delete_lock_as_read):
// one another user took meanwhile stays, and the check-in then refuses with
// kCheckedInLockTakenText although the new version is committed (kLockedBySinceText when there was
// nothing to commit).
std::expected<void, store::AppError> checkin_file(const session::Connection& connection,
                                                  const std::string& file_id,
                                                  const std::optional<std::string>& file_path);

} // namespace varnholt::workflow
