/*
 * Checks RecordFields, which reads string fields by index from either an object keyed by name or a
 * positional array, and keeps one error for the whole record. Reading the fields forward and
 * backward must give the same error. That error is the earliest failing value in document order,
 * and a missing field is reported only when no present field failed.
 */
#include "util/record_fields.h"

#include <array>

#include <gtest/gtest.h>

namespace varnholt::util {
namespace {

// Field names in position order; in the array form, index i stands for kNames[i].
constexpr std::array<std::string_view, 3> kNames = {"a", "b", "c"};

// The first failure in the document wins whatever order the fields are read in; missing fields
// only when nothing present fails.
TEST(RecordFields, ReportsTheFirstFailureInTheDocument) {
    const struct {
        const char* json;
        const char* error; // nullptr: reads
    } cases[] = {
        {R"({"c":"3","a":"1","b":"2","x":0})", nullptr},
        {R"(["1","2","3"])", nullptr},
        {R"({"b":1,"a":2})", "invalid type: integer `1`, expected a string"},
        {R"({"c":"x"})", "missing field `a`"},
        {R"({"c":5})", "invalid type: integer `5`, expected a string"},
        {R"({"a":"1","b":null,"c":"3"})", "invalid type: null, expected a string"},
        {R"([1,2,"3"])", "invalid type: integer `1`, expected a string"},
        {R"(["1"])", "invalid length 1, expected struct R with 3 elements"},
        {R"("s")", "invalid type: string, expected struct R"},
    };
    for (const auto& c : cases) {
        const Json v = *parse_json_strict(c.json);
        RecordFields forward(v, "R", kNames, kNames.size());
        RecordFields backward(v, "R", kNames, kNames.size());
        // Reads continue after a failure, so the error kept is fixed by document order, not call
        // order. In {"b":1,"a":2}, b's integer is reported even though a is read first.
        const std::array<std::string, 3> read = {forward.text(0), forward.text(1), forward.text(2)};
        (void)backward.text(2), (void)backward.text(1), (void)backward.text(0);
        if (c.error == nullptr) {
            EXPECT_EQ(forward.error(), std::nullopt) << c.json;
            EXPECT_EQ(read, (std::array<std::string, 3>{"1", "2", "3"})) << c.json;
        } else {
            EXPECT_EQ(forward.error(), c.error) << c.json;
            EXPECT_EQ(backward.error(), c.error) << c.json;
        }
    }
}

} // namespace
} // namespace varnholt::util
