/*
 * Checks that write_file_info turns a FileInfo row into one exact JSON text for each kind of
 * FileStatus. The helper row fixes every field except the status, and kCommon holds the JSON
 * prefix for those fixed fields. Each case adds only the status-specific tail, so the expected
 * text is always prefix plus tail.
 */
#include <gtest/gtest.h>

#include "workflow/file_info.h"

using namespace varnholt::workflow;

namespace {

// The size 5'000'000'000 is above the 32-bit unsigned maximum of 4'294'967'295, so it only comes
// out right if the writer keeps 64 bits. The quotes in the name test escaping.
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

// Ends with a comma after version, so each case's tail must begin directly with the "status" key.
const std::string kCommon =
    R"({"file_id":"0a1b2c3d4e5f","name":"Plan \"Q3\".pdf","folder":"Reports/2024",)"
    R"("size":5000000000,"uploaded_by":"Ana","uploaded_at":"2024-05-01T12:00:00+00:00",)"
    R"("version":3,)";

} // namespace

TEST(FileInfo, FileInfoRowsOfEachStatusAreByteExact) {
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
