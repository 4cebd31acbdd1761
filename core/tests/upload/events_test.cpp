/*
 * Checks that the upload event writers produce byte-exact JSON, with one case for each batch
 * outcome kind and one progress record. Each expected string fixes the field order and which
 * fields each kind carries.
 */
#include <gtest/gtest.h>

#include "upload/events.h"

using namespace varnholt::upload;

TEST(UploadEvents, BatchOutcomesOfEachKindAreByteExact) {
    using O = BatchEntryOutcome;
    // The json is the whole expected output, so a reordered, missing or extra field fails the
    // comparison.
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
        // The failed case checks that newlines, quotes and backslashes in the name come out
        // escaped.
        EXPECT_EQ(write_batch_entry_outcome(c.outcome), c.json);
    }
}

TEST(UploadEvents, UploadProgressIsByteExact) {
    // The total is the largest 32-bit unsigned value, and the accented name must come out as the
    // same bytes in the output.
    EXPECT_EQ(write_upload_progress({3, 4294967295u, "r\u00e9sum\u00e9.pdf", 1, 0}),
              "{\"completed\":3,\"total\":4294967295,\"current_file\":\"r\u00e9sum\u00e9.pdf\","
              "\"skipped\":1,\"failed\":0}");
}
