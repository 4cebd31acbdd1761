#pragma once
// Reading the two XML documents S3 sends us: error bodies and ListObjectsV2 pages.
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "store/s3_client.h"

namespace varnholt::store {

struct S3ErrorBody {
    std::string code;
    std::string message;
};

// The Code and Message of an <Error> document; nullopt when the text is not one (empty, not XML,
// another root element). Of a body that was cut off (`complete` false), what stands before the
// cut: a Message cut inside itself is not read.
std::optional<S3ErrorBody> parse_s3_error_body(std::string_view xml, bool complete = true);

// The ETag of a <CopyObjectResult> document, as sent (quotes kept); nullopt when the text is not
// one or names none.
std::optional<std::string> parse_copy_result_etag(std::string_view xml);

// One ListBucketResult page. Contents without a Key are skipped; a LastModified that is not a
// time the program represents leaves the time absent. Objects are kept while their
// listed_object_cost adds up to at most `budget`; past it the rest are left out (over_budget).
// Fails with the XML reader's text.
std::expected<ListPage, std::string>
parse_list_page(std::string_view xml,
                std::uint64_t budget = std::numeric_limits<std::uint64_t>::max());

} // namespace varnholt::store
