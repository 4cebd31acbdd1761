/*
 * Pins the exact JSON bytes that the store's record writers produce for file listings, batch entry
 * outcomes and upload progress. Each FileInfo row shares one prefix whose keys are fixed in order:
 * file_id, name, folder, size, uploaded_by, uploaded_at and version. Only the fields of the status
 * variant follow. Because the comparison is byte exact, key order, escaping, null versus omission,
 * and the lack of whitespace are all fixed.
 */
#include <gtest/gtest.h>

#include "store/records.h"

using namespace varnholt::store;

namespace {

// The size 5,000,000,000 is above the 32-bit range, and the quoted name must be written as \"Q3\".
FileInfo row(FileStatus status) {
    return FileInfo{"0a1b2c3d4e5f",
                    "Plan \"Q3\".pdf",
                    "Reports/2024",
                    5'000'000'000ull,
                    "Ana",
                    "2024-05-01T12:00:00+00:00",
                    3,
                    std::move(status)};
}

// The prefix ends in a comma; each case's tail adds the status keys and the closing brace.
const std::string kCommon =
    R"({"file_id":"0a1b2c3d4e5f","name":"Plan \"Q3\".pdf","folder":"Reports/2024",)"
    R"("size":5000000000,"uploaded_by":"Ana","uploaded_at":"2024-05-01T12:00:00+00:00",)"
    R"("version":3,)";

} // namespace

TEST(Records, FileInfoRowsOfEachStatusAreByteExact) {
    using S = FileStatus;
    struct Case {
        FileStatus status;
        std::string tail;
    } cases[] = {
        {{S::Available{}}, R"("status":"Available"})"},
        {{S::LockedByYou{"2024-05-02T08:00:00.250+00:00", std::nullopt, "Indefinite"}},
         R"("status":"LockedByYou","locked_at":"2024-05-02T08:00:00.250+00:00",)"
         R"("expires_at":null,"lock_type":"Indefinite"})"},
        {{S::LockedByYou{"2024-05-02T08:00:00+00:00", "2024-05-02T16:00:00+00:00", "Timed"}},
         R"("status":"LockedByYou","locked_at":"2024-05-02T08:00:00+00:00",)"
         R"("expires_at":"2024-05-02T16:00:00+00:00","lock_type":"Timed"})"},
        {{S::LockedByOther{"B\u00f8", "2024-05-02T08:00:00+00:00", std::nullopt, "Indefinite"}},
         "\"status\":\"LockedByOther\",\"locked_by\":\"B\u00f8\",\"locked_at\":"
         "\"2024-05-02T08:00:00+00:00\",\"expires_at\":null,\"lock_type\":\"Indefinite\"}"},
        {{S::LockedByOther{"Bo", "2024-05-02T08:00:00+00:00", "2024-05-02T09:00:00+00:00",
                           "Timed"}},
         R"("status":"LockedByOther","locked_by":"Bo","locked_at":"2024-05-02T08:00:00+00:00",)"
         R"("expires_at":"2024-05-02T09:00:00+00:00","lock_type":"Timed"})"},
        {{S::LockedExpired{"Bo", "2024-05-02T08:00:00+00:00"}},
         R"("status":"LockedExpired","locked_by":"Bo","locked_at":"2024-05-02T08:00:00+00:00"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_file_info(row(c.status)), kCommon + c.tail);
    }
}

// Each factory writes only its own keys. A size of 0 is still written. The failed name shows the
// escapes: a newline becomes \n, a quote becomes \", and a backslash becomes \\.
TEST(Records, BatchOutcomesOfEachKindAreByteExact) {
    using O = BatchEntryOutcome;
    struct Case {
        BatchEntryOutcome outcome;
        std::string json;
    } cases[] = {
        {O::uploaded("0a1b2c3d4e5f", "a.txt", 5'000'000'000ull),
         R"({"kind":"uploaded","file_id":"0a1b2c3d4e5f","name":"a.txt","size":5000000000})"},
        {O::blob_reused("0a1b2c3d4e5f", "a.txt", 0),
         R"({"kind":"blob_reused","file_id":"0a1b2c3d4e5f","name":"a.txt","size":0})"},
        {O::skipped_duplicate("0a1b2c3d4e5f", "copy.txt", "a.txt"),
         R"({"kind":"skipped_duplicate","file_id":"0a1b2c3d4e5f","name":"copy.txt",)"
         R"("existing_name":"a.txt"})"},
        {O::skipped_name_conflict("a.txt"), R"({"kind":"skipped_name_conflict","name":"a.txt"})"},
        {O::rejected("big.iso", "File too large"),
         R"({"kind":"rejected","name":"big.iso","reason":"File too large"})"},
        {O::failed("line\nbreak \"q\" \\", "S3 error: x"),
         R"({"kind":"failed","name":"line\nbreak \"q\" \\","reason":"S3 error: x"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_batch_entry_outcome(c.outcome), c.json);
    }
}

TEST(Records, UploadProgressIsByteExact) {
    EXPECT_EQ(write_upload_progress({3, 4294967295u, "r\u00e9sum\u00e9.pdf", 1, 0}),
              "{\"completed\":3,\"total\":4294967295,\"current_file\":\"r\u00e9sum\u00e9.pdf\","
              "\"skipped\":1,\"failed\":0}");
}
