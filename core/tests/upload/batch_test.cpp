// The batch pipeline against moto: classification, per-file ends, events, the commit's rules,
// the limit of steps in flight and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <unistd.h>

#include "session/state_commands.h"
#include "store/layout.h"
#include "store/sealing.h"
#include "support/fault_proxy.h"
#include "upload/batch.h"
#include "upload/events.h"
#include "upload/upload_support.h"

namespace varnholt::test {
namespace {

using upload::upload_batch;
using util::Json;

std::size_t count_requests(const FaultProxy& proxy, const std::string& method,
                           const std::string& key_part = "") {
    const auto seen = proxy.requests();
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const auto& r) {
        return r.method == method && r.target.find(key_part) != std::string::npos;
    }));
}

std::vector<std::string> payloads(const RecordingSink& sink) {
    std::vector<std::string> out;
    for (const Event& e : sink.events()) {
        out.push_back(e.name + " " + e.payload);
    }
    return out;
}

// The stream of one batch: classification outcomes, the first progress, then a progress per
// ended step, followed at once by its outcome when the step skipped or failed the file; then the
// commit's outcome for every stored file; then the end. Checks that no count decreases, that each
// progress counts the step outcomes sent up to its own file, and that every ended step has
// exactly one outcome. Returns those outcomes: the steps' own, then the commit's in step order.
std::vector<Json> check_stream(const std::vector<Event>& events, std::size_t steps_ended) {
    std::size_t i = 0;
    std::uint32_t refused = 0;
    while (i < events.size() && events[i].name == upload::kBatchOutcomeEvent) {
        ++refused;
        ++i;
    }
    EXPECT_LT(i, events.size());
    const Json first = events[i++].json();
    EXPECT_EQ(first["completed"], 0);
    EXPECT_EQ(first["current_file"], "");
    EXPECT_EQ(first["skipped"], refused);
    EXPECT_EQ(first["failed"], 0);
    std::uint32_t skipped = refused;
    std::uint32_t failed = 0;
    std::vector<Json> outcomes;
    for (std::size_t n = 1; n <= steps_ended; ++n) {
        if (i >= events.size() || events[i].name != upload::kUploadProgressEvent) {
            ADD_FAILURE() << "no progress for step " << n << " at " << i;
            return outcomes;
        }
        const Json p = events[i++].json();
        EXPECT_EQ(p["completed"], n);
        EXPECT_EQ(p["total"], first["total"]);
        const bool ended_here = p["skipped"] != skipped || p["failed"] != failed;
        if (!ended_here) {
            continue; // stored: its outcome is the commit's
        }
        if (i >= events.size() || events[i].name != upload::kBatchOutcomeEvent) {
            ADD_FAILURE() << "no outcome after the progress of step " << n;
            return outcomes;
        }
        const Json o = events[i++].json();
        const std::string kind = o["kind"];
        skipped += kind == "skipped_duplicate" ? 1 : 0;
        failed += (kind == "failed" || kind == "rejected") ? 1 : 0;
        EXPECT_EQ(p["skipped"], skipped);
        EXPECT_EQ(p["failed"], failed);
        EXPECT_EQ(p["current_file"], o["name"]);
        outcomes.push_back(o);
    }
    for (; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].name, upload::kBatchOutcomeEvent) << "progress after the commit";
        outcomes.push_back(events[i].json());
    }
    EXPECT_EQ(outcomes.size(), steps_ended) << "outcomes do not add up to the files";
    // Last and once, the end: the last progress, and every outcome sent counted by its kind.
    if (i >= events.size() || events[i].name != upload::kBatchFinishedEvent) {
        ADD_FAILURE() << "the stream does not end with " << upload::kBatchFinishedEvent;
        return outcomes;
    }
    std::map<std::string, std::uint32_t> sent;
    Json last;
    for (const Event& e : events) {
        if (e.name == upload::kBatchOutcomeEvent) {
            ++sent[e.json()["kind"]];
        } else if (e.name == upload::kUploadProgressEvent) {
            last = e.json();
        }
    }
    const Json end = events[i].json();
    EXPECT_EQ(end["progress"], last);
    EXPECT_EQ(end["running"], 0);
    EXPECT_EQ(end["counts"].size(), 6u);
    for (const auto& [kind, count] : end["counts"].items()) {
        EXPECT_EQ(count, sent[kind]) << kind;
    }
    return outcomes;
}

TEST(UploadBatch, EmptyListSendsOneProgressAndTakesNoLock) {
    FaultProxy proxy;
    auto c = connect_to(proxy.endpoint(), create_test_bucket());
    RecordingSink sink;
    auto r = upload_batch(*c, {}, "", &sink);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(r->empty());
    const std::vector<std::string> expected = {
        R"(upload_progress {"completed":0,"total":0,"current_file":"","skipped":0,"failed":0})",
        R"(upload_batch_finished {"progress":{"completed":0,"total":0,"current_file":"","skipped":0,)"
        R"("failed":0},"counts":{"uploaded":0,"blob_reused":0,"skipped_duplicate":0,)"
        R"("skipped_name_conflict":0,"rejected":0,"failed":0},"error":null,"running":0})"};
    EXPECT_EQ(payloads(sink), expected);
    EXPECT_EQ(count_requests(proxy, "PUT"), 0u);
}

// Names are decided before anything is read: length, then validity, then conflicts with the
// target folder or earlier paths. A refused name never reaches a step and counts as skipped.
TEST(UploadBatch, ClassificationByName) {
    ScratchDir dir;
    auto c = connect_to(moto_endpoint(), create_test_bucket());
    add_entry(*c, "aaaaaaaaaaaa", entry_for("taken.txt", "existing", "in"));
    add_entry(*c, "bbbbbbbbbbbb", entry_for("only-elsewhere.txt", "elsewhere", "other"));

    const std::string n255 = std::string(254, 'n') + "5";
    std::string n256_multibyte; // 128 characters, 256 bytes
    for (int i = 0; i < 128; ++i) {
        n256_multibyte += "\xc3\xa9";
    }
    const std::string taken_256 = std::string(247, 't') + "taken.txt"; // too long wins
    const std::string ok = dir.write("ok.txt", "ok");
    const std::vector<std::string> paths = {
        dir.write("in/taken.txt", "new content"),
        ok,
        dir.write(n255, "255"),
        (dir.path() / n256_multibyte).string(),
        (dir.path() / taken_256).string(),
        dir.write("again/ok.txt", "second ok"),
        ok,
        dir.write("..hidden-traversal", "x"),
        dir.write("bell\a.txt", "x"),
        dir.write("only-elsewhere.txt", "fine here"),
        dir.write("OK.txt", "case differs"),
        "/",
        "/tmp/..",
    };
    RecordingSink sink;
    auto r = upload_batch(*c, paths, "in", &sink);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->size(), 4u); // ok, n255, only-elsewhere, OK; "unnamed" (the root) fails

    const std::vector<std::string> expected_refusals = {
        R"({"kind":"skipped_name_conflict","name":"taken.txt"})",
        R"({"kind":"rejected","name":")" + n256_multibyte +
            R"j(","reason":"name too long (max 255 chars)"})j",
        R"({"kind":"rejected","name":")" + taken_256 +
            R"j(","reason":"name too long (max 255 chars)"})j",
        R"({"kind":"skipped_name_conflict","name":"ok.txt"})",
        R"({"kind":"skipped_name_conflict","name":"ok.txt"})",
        R"({"kind":"rejected","name":"..hidden-traversal","reason":"Invalid file name: directory traversal"})",
        R"({"kind":"rejected","name":"bell\u0007.txt","reason":"Invalid file name: contains control character"})",
        R"({"kind":"skipped_name_conflict","name":"unnamed"})",
    };
    const auto events = sink.events();
    ASSERT_GT(events.size(), expected_refusals.size());
    for (std::size_t i = 0; i < expected_refusals.size(); ++i) {
        EXPECT_EQ(events[i].payload, expected_refusals[i]) << i;
    }
    EXPECT_EQ(events[expected_refusals.size()].payload,
              R"({"completed":0,"total":5,"current_file":"","skipped":8,"failed":0})");
    const auto outcomes = check_stream(events, 5);
    std::set<std::string> names;
    for (const Json& o : outcomes) {
        names.insert(o["name"]);
        if (o["name"] == "unnamed") {
            EXPECT_EQ(o["kind"], "failed");
            EXPECT_EQ(o["reason"], "could not read source file: Is a directory");
        } else {
            EXPECT_EQ(o["kind"], "uploaded") << o.dump();
        }
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"ok.txt", n255, "only-elsewhere.txt", "OK.txt", "unnamed"}));
    EXPECT_EQ(stored_manifest(*c).files.size(), 6u);

    // A target folder with a control character refuses the whole batch before anything is sent.
    RecordingSink none;
    auto bad_folder = upload_batch(*c, {ok}, "in\nout", &none);
    ASSERT_FALSE(bad_folder);
    EXPECT_EQ(bad_folder.error().display(), "Invalid folder name: contains control character");
    EXPECT_TRUE(none.events().empty());
}

// Every end of a step: its progress already counts it, then its outcome follows.
TEST(UploadBatch, StepEndsAndTheirOutcomes) {
    ScratchDir dir;
    auto c = connect_to(moto_endpoint(), create_test_bucket());
    add_entry(*c, "cccccccccccc", entry_for("original.txt", "known content", "elsewhere"));
    const std::string over = dir.write("over.bin", "");
    ASSERT_EQ(::truncate(over.c_str(), 104'857'601), 0);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.write("copy.txt", "known content"),
         R"({"kind":"skipped_duplicate","file_id":"cccccccccccc","name":"copy.txt","existing_name":"original.txt"})"},
        {(dir.path() / "gone.txt").string(),
         R"({"kind":"failed","name":"gone.txt","reason":"could not read source file: No such file or directory"})"},
        {over, R"({"kind":"rejected","name":"over.bin","reason":"exceeds 100 MB size cap"})"},
        {dir.write("empty.txt", ""),
         R"({"kind":"uploaded","file_id":")" + first_id("") + R"(","name":"empty.txt","size":0})"},
    };
    for (const auto& [path, outcome] : cases) {
        RecordingSink sink;
        auto r = upload_batch(*c, {path}, "", &sink);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        const auto events = sink.events();
        ASSERT_EQ(events.size(), 4u) << outcome; // and the end
        EXPECT_EQ(events[2].payload, outcome);
        const Json p = events[1].json();
        EXPECT_EQ(p["completed"], 1);
        EXPECT_EQ(p["skipped"], outcome.find("skipped") != std::string::npos ? 1 : 0) << outcome;
        EXPECT_EQ(p["failed"], outcome.find("failed") != std::string::npos ||
                                       outcome.find("rejected") != std::string::npos
                                   ? 1
                                   : 0)
            << outcome;
        EXPECT_EQ(r->size(), outcome.find("uploaded") != std::string::npos ? 1u : 0u);
    }
}

// Names with a quote, a backslash and a line break (one stored before such names were refused),
// and sizes beyond 32 bits, arrive intact.
TEST(UploadBatch, EventPayloadsAreExactJson) {
    ScratchDir dir;
    auto c = connect_to(moto_endpoint(), create_test_bucket());
    const std::string odd = "q\"uote line.txt";
    const std::string content = "odd name";
    RecordingSink sink;
    auto r =
        upload_batch(*c, {dir.write("back\\slash.txt", "b"), dir.write(odd, content)}, "", &sink);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(
        payloads(sink),
        (std::vector<std::string>{
            R"(upload_batch_outcome {"kind":"rejected","name":"back\\slash.txt","reason":"Invalid file name: contains path separator or null byte"})",
            R"(upload_progress {"completed":0,"total":1,"current_file":"","skipped":1,"failed":0})",
            R"(upload_progress {"completed":1,"total":1,"current_file":"q\"uote line.txt","skipped":1,"failed":0})",
            R"(upload_batch_outcome {"kind":"uploaded","file_id":")" + first_id(content) +
                R"(","name":"q\"uote line.txt","size":8})",
            R"(upload_batch_finished {"progress":{"completed":1,"total":1,"current_file":"q\"uote line.txt","skipped":1,"failed":0},"counts":{"uploaded":1,"blob_reused":0,"skipped_duplicate":0,"skipped_name_conflict":0,"rejected":1,"failed":0},"error":null,"running":0})",
        }));
    EXPECT_EQ(stored_manifest(*c).files.at(first_id(content)).name, odd);

    RecordingSink big;
    upload::emit_batch_outcome(
        &big, upload::BatchEntryOutcome::uploaded("0123456789ab", "a\\b\n", 5ULL << 30));
    upload::emit_upload_progress(&big, upload::kUploadProgressEvent,
                                 upload::UploadProgress{4294967295u, 4294967295u, "\"", 0, 1});
    EXPECT_EQ(
        payloads(big),
        (std::vector<std::string>{
            R"(upload_batch_outcome {"kind":"uploaded","file_id":"0123456789ab","name":"a\\b\n","size":5368709120})",
            R"(upload_progress {"completed":4294967295,"total":4294967295,"current_file":"\"","skipped":0,"failed":1})",
        }));
}

// The commit's rules, each with the deletes it sends: none. A refused file's blob key can be
// the blob of an entry already recorded, or of the same content another client is committing;
// unreferenced blobs are left to orphan collection. The start manifest is made to look empty
// (the first read answers 404) so that the commit meets what the bucket really holds.
TEST(UploadBatch, CommitRulesSendNoDeletes) {
    struct Case {
        const char* what;
        std::string content;
        std::string name;
        std::function<void(const session::Connection&)> meanwhile; // another client's commit
        std::string second_outcome;                                // "" when accepted
    };
    const std::string c2 = "content two";
    const std::string c3 = "content three";
    const std::string c4 = "content four";
    const std::string c5 = "content five";
    const std::vector<Case> cases = {
        {"same content, same id", c2, "mine2.txt",
         [&](const session::Connection& bob) {
             add_entry(bob, first_id(c2), entry_for("bobs2.txt", c2));
             ASSERT_TRUE(store::put_object(bob.client(), store::blob_object_key(first_id(c2)),
                                           *store::encrypt_blob(c2, bob.key()), false));
         },
         R"({"kind":"skipped_duplicate","file_id":")" + first_id(c2) +
             R"(","name":"mine2.txt","existing_name":"bobs2.txt"})"},
        {"same content, other id", c3, "mine3.txt",
         [&](const session::Connection& bob) {
             add_entry(bob, "333333333333", entry_for("bobs3.txt", c3, "f"));
         },
         R"({"kind":"skipped_duplicate","file_id":"333333333333","name":"mine3.txt","existing_name":"bobs3.txt"})"},
        {"name taken", c4, "taken.txt",
         [&](const session::Connection& bob) {
             add_entry(bob, "444444444444", entry_for("taken.txt", "bob's other content"));
         },
         R"({"kind":"skipped_name_conflict","name":"taken.txt"})"},
        {"id taken by other content", c5, "mine5.txt",
         [&](const session::Connection& bob) {
             add_entry(bob, first_id(c5), entry_for("unrelated.txt", "unrelated content"));
         },
         R"({"kind":"failed","name":"mine5.txt","reason":"file id collided with an unrelated entry; retry to mint a different id"})"},
        {"accepted", "content six", "mine6.txt", [](const session::Connection&) {}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir dir;
        const std::string bucket = create_test_bucket();
        auto bob = connect_to(moto_endpoint(), bucket, "Bob");
        k.meanwhile(*bob);
        const store::Manifest before = stored_manifest(*bob);

        FaultProxy proxy;
        proxy.add(FaultRule::status_only(404).only("GET"));
        auto c = connect_to(proxy.endpoint(), bucket);
        RecordingSink sink;
        auto r = upload_batch(*c, {dir.write(k.name, k.content)}, "", &sink);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(count_requests(proxy, "DELETE", "/files/"), 0u);

        const auto events = sink.events();
        const store::Manifest after = stored_manifest(*bob);
        if (k.second_outcome.empty()) {
            ASSERT_EQ(events.size(), 4u); // with the end
            EXPECT_EQ(*r, std::vector<std::string>{first_id(k.content)});
            EXPECT_EQ(after.files.size(), before.files.size() + 1);
        } else {
            // The commit's refusal is the file's one outcome: it was stored, never uploaded.
            ASSERT_EQ(events.size(), 4u); // with the end
            EXPECT_EQ(events[2].payload, k.second_outcome);
            EXPECT_TRUE(r->empty());
            EXPECT_EQ(after, before);
            EXPECT_EQ(count_requests(proxy, "PUT", "manifest.enc"), 0u);
        }
    }
}

// Two identical files: both steps end with the blob under one id; the commit records the first
// to finish and names it in the second's one outcome; the blob stays.
TEST(UploadBatch, IdenticalFilesInOneBatchYieldOneId) {
    ScratchDir dir;
    FaultProxy proxy;
    auto c = connect_to(proxy.endpoint(), create_test_bucket());
    RecordingSink sink;
    auto r =
        upload_batch(*c, {dir.write("one.txt", "twin"), dir.write("two.txt", "twin")}, "", &sink);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, std::vector<std::string>{first_id("twin")});
    const auto steps = check_stream(sink.events(), 2);
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 6u); // with the end
    const std::string winner = steps[0]["name"];
    const std::string loser = steps[1]["name"];
    EXPECT_EQ(events[4].payload, R"({"kind":"skipped_duplicate","file_id":")" + first_id("twin") +
                                     R"(","name":")" + loser + R"(","existing_name":")" + winner +
                                     R"("})");
    EXPECT_EQ(stored_manifest(*c).files.at(first_id("twin")).name, winner);
    EXPECT_EQ(count_requests(proxy, "DELETE", "/files/"), 0u);
    EXPECT_TRUE(*store::head_object(c->client(), store::blob_object_key(first_id("twin"))));
}

// Waits until the proxy holds a request whose target contains `part`.
bool wait_held(const FaultProxy& proxy, const std::string& part) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        for (const std::string& target : proxy.held()) {
            if (target.find(part) != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::map<std::string, std::vector<std::string>> kinds_by_name(const RecordingSink& sink) {
    std::map<std::string, std::vector<std::string>> kinds;
    for (const Json& o : sink.named(upload::kBatchOutcomeEvent)) {
        kinds[o["name"]].push_back(o["kind"]);
    }
    return kinds;
}

// A file counts as uploaded once the manifest listing it has landed, and not before: while the
// save is held nothing was said of the stored files and the connection still counts the batch
// as running (what a page loaded anew asks); once the save is refused, every stored file fails
// with the commit's text, the end says the batch failed, and the counts add up to the files.
TEST(UploadBatch, OnlyACommittedFileCountsAsUploaded) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "save refused" : "save lands");
        ScratchDir dir;
        FaultProxy proxy;
        if (refused) {
            proxy.add(FaultRule::s3_error(403, "AccessDenied", "Access Denied")
                          .only("PUT")
                          .at("manifest.enc")
                          .forever());
        } else {
            proxy.add(FaultRule::hold().only("PUT").at("manifest.enc"));
        }
        auto c = connect_to(proxy.endpoint(), create_test_bucket());
        std::vector<std::string> paths;
        for (int i = 0; i < 10; ++i) {
            paths.push_back(
                dir.write("f" + std::to_string(i) + ".txt", "ten " + std::to_string(i)));
        }
        RecordingSink sink;
        std::expected<std::vector<std::string>, store::AppError> result;
        std::thread batch([&] { result = upload_batch(*c, paths, "", &sink); });
        if (!refused) {
            ASSERT_TRUE(wait_held(proxy, "manifest.enc"));
            const session::Connection::BatchBoard board = c->batch_board();
            EXPECT_EQ(board.running, 1u);
            EXPECT_EQ(Json::parse(board.last_progress)["completed"], 10);
            EXPECT_TRUE(sink.named(upload::kBatchOutcomeEvent).empty());
            proxy.release();
        }
        batch.join();
        EXPECT_EQ(c->batch_board().running, 0u);

        const auto outcomes = check_stream(sink.events(), 10);
        const Json end = sink.named(upload::kBatchFinishedEvent).back();
        const auto kinds = kinds_by_name(sink);
        EXPECT_EQ(kinds.size(), 10u);
        if (refused) {
            ASSERT_FALSE(result.has_value());
            const std::string text = result.error().display();
            EXPECT_NE(text.find("HTTP 403"), std::string::npos) << text;
            for (const Json& o : outcomes) {
                EXPECT_EQ(o["kind"], "failed");
                EXPECT_EQ(o["reason"], text);
            }
            EXPECT_EQ(end["counts"]["failed"], 10);
            EXPECT_EQ(end["counts"]["uploaded"], 0);
            EXPECT_EQ(end["error"], text);
            EXPECT_TRUE(stored_manifest(*c).files.empty());
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().display();
            EXPECT_EQ(result->size(), 10u);
            EXPECT_EQ(end["counts"]["uploaded"], 10);
            EXPECT_EQ(end["error"], nullptr);
            EXPECT_EQ(stored_manifest(*c).files.size(), 10u);
        }
    }
}

// While the batch's last blob is held, a teammate commits the same content as its first file:
// that file counts once, as already in the workspace, never also as uploaded.
TEST(UploadBatch, ADuplicateFoundAtCommitCountsOnce) {
    ScratchDir dir;
    const std::string bucket = create_test_bucket();
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(dir.write("d" + std::to_string(i) + ".txt", "dup " + std::to_string(i)));
    }
    const std::string last_blob = store::blob_object_key(first_id("dup 9"));
    FaultProxy proxy;
    proxy.add(FaultRule::hold().only("PUT").at(last_blob));
    auto c = connect_to(proxy.endpoint(), bucket);
    auto bob = connect_to(moto_endpoint(), bucket, "Bob");
    RecordingSink sink;
    std::expected<std::vector<std::string>, store::AppError> result;
    std::thread batch([&] { result = upload_batch(*c, paths, "", &sink); });
    ASSERT_TRUE(wait_held(proxy, last_blob));
    add_entry(*bob, first_id("dup 0"), entry_for("bobs.txt", "dup 0"));
    proxy.release();
    batch.join();
    ASSERT_TRUE(result.has_value()) << result.error().display();

    check_stream(sink.events(), 10);
    const auto kinds = kinds_by_name(sink);
    EXPECT_EQ(kinds.at("d0.txt"), std::vector<std::string>{"skipped_duplicate"});
    const Json end = sink.named(upload::kBatchFinishedEvent).back();
    EXPECT_EQ(end["counts"]["uploaded"], 9);
    EXPECT_EQ(end["counts"]["skipped_duplicate"], 1);
    EXPECT_EQ(result->size(), 9u);
    EXPECT_EQ(stored_manifest(*c).files.size(), 10u); // Bob's and the nine
}

// How a step's blob was placed shows in its outcome, whatever way the store answered its put:
// a create-only put whose answer was lost finds its own blob on the next attempt and counts it
// as uploaded; a store that does not implement create-only writes gets the blob looked for first
// and then a plain put, and the same content again is reused.
TEST(UploadBatch, BlobOutcomesWhateverTheStoreAnswered) {
    struct Case {
        const char* what;
        FaultRule rule;
        bool forget_entry;                 // after each batch, the manifest is emptied again
        std::vector<std::string> outcomes; // the step outcomes' kinds of two batches
        std::vector<std::string> blob_requests;
    };
    const std::vector<Case> cases = {
        {"answer lost",
         FaultRule::lose_answer().only("PUT").at("/files/"),
         false,
         {"uploaded", "skipped_duplicate"},
         {"PUT*", "PUT*", "GET"}},
        {"no create-only writes",
         FaultRule::s3_error(501, "NotImplemented",
                             "A header you provided implies functionality "
                             "that is not implemented")
             .only("PUT")
             .at("/files/")
             .carrying("If-None-Match")
             .forever(),
         true,
         {"uploaded", "blob_reused"},
         {"PUT*", "GET", "PUT", "PUT*", "GET"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir dir;
        FaultProxy proxy;
        proxy.add(k.rule);
        auto c = connect_to(proxy.endpoint(), create_test_bucket());
        c->client().trust_conditions(); // as set-up leaves every connection
        std::vector<std::string> kinds;
        for (const char* name : {"first.txt", "second.txt"}) {
            RecordingSink sink;
            auto r = upload_batch(*c, {dir.write(name, "placed content")}, "", &sink);
            ASSERT_TRUE(r.has_value()) << r.error().display();
            kinds.push_back(check_stream(sink.events(), 1).at(0)["kind"]);
            if (k.forget_entry) { // the blob stays, unlisted
                ASSERT_TRUE(store::save_manifest(c->workspace(), store::Manifest{}));
            }
        }
        EXPECT_EQ(kinds, k.outcomes);
        std::vector<std::string> seen;
        for (const auto& q : proxy.requests()) {
            if (q.target.find("/files/") != std::string::npos) {
                seen.push_back(q.method + (q.headers.contains("if-none-match") ? "*" : ""));
            }
        }
        EXPECT_EQ(seen, k.blob_requests);
    }
}

// The proxy holds each step at its first request, the put of its blob, until the test lets it
// go: a step has started when its request is held. At most 8 have, and only among the first
// unfinished ones of the queue.
TEST(UploadBatch, AtMostEightStepsInFlightInQueueOrder) {
    ScratchDir dir;
    constexpr int kFiles = 14;
    FaultProxy proxy;
    proxy.add(FaultRule::hold().only("PUT").at("/files/").times(kFiles));
    auto c = connect_to(proxy.endpoint(), create_test_bucket());
    std::vector<std::string> paths;
    std::map<std::string, int> index_of_blob; // the blob key's tail -> the file's place
    for (int i = 0; i < kFiles; ++i) {
        const std::string body = "held content " + std::to_string(i);
        paths.push_back(dir.write("file-" + std::to_string(i), body));
        index_of_blob[store::blob_object_key(first_id(body))] = i;
    }
    const auto index_of = [&](const std::string& target) {
        for (const auto& [key, i] : index_of_blob) {
            if (target.ends_with(key)) {
                return i;
            }
        }
        ADD_FAILURE() << "held an unexpected request " << target;
        return -1;
    };
    std::expected<std::vector<std::string>, store::AppError> result;
    std::atomic<bool> batch_ended = false;
    std::thread batch([&] {
        result = upload_batch(*c, paths, "", nullptr);
        batch_ended = true;
    });

    int done = 0; // released, in queue order
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (done < kFiles && !batch_ended && std::chrono::steady_clock::now() < give_up) {
        const std::vector<std::string> held = proxy.held();
        // Steps running side by side reach the proxy in any order, but a file starts only once
        // all but seven of those queued before it have finished.
        bool early = false;
        bool oldest_held = false;
        for (const std::string& target : held) {
            const int i = index_of(target);
            early = early || i < done || i >= done + 8;
            oldest_held = oldest_held || i == done;
        }
        if (held.size() > 8 || early) {
            ADD_FAILURE() << held.size() << " steps in flight after " << done << " finished";
            break;
        }
        // Release the oldest step once the limit is reached (or the queue has run dry).
        if (oldest_held && static_cast<int>(held.size()) == std::min(8, kFiles - done)) {
            for (const std::string& target : held) {
                if (index_of(target) == done) {
                    proxy.release(target);
                }
            }
            ++done;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EXPECT_EQ(done, kFiles);
    while (!batch_ended) { // should the loop have stopped early, every held step goes on
        proxy.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    batch.join();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->size(), static_cast<std::size_t>(kFiles));
}

// Two hundred files on real threads, ending every way a step can: counts never go backwards,
// n + 1 progress events, and each progress matches the outcomes sent before it.
TEST(UploadBatch, TwoHundredFilesKeepTheirCountsInStep) {
    ScratchDir dir;
    auto c = connect_to(moto_endpoint(), create_test_bucket());
    add_entry(*c, "dddddddddddd", entry_for("known.txt", "known"));
    std::vector<std::string> paths;
    std::map<std::string, std::string> expected_kind;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        if (i % 10 == 3) {
            paths.push_back(dir.write(name, "known"));
            expected_kind[name] = "skipped_duplicate";
        } else if (i % 10 == 7) {
            paths.push_back((dir.path() / name).string());
            expected_kind[name] = "failed";
        } else {
            paths.push_back(dir.write(name, "file " + std::to_string(i)));
            expected_kind[name] = "uploaded";
        }
    }
    paths.push_back(paths.front()); // refused at classification

    RecordingSink sink;
    auto r = upload_batch(*c, paths, "", &sink);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const auto events = sink.events();
    EXPECT_EQ(sink.named(upload::kUploadProgressEvent).size(), 201u);
    const auto outcomes = check_stream(events, 200);
    std::map<std::string, std::string> kinds;
    for (const Json& o : outcomes) {
        kinds[o["name"]] = o["kind"];
    }
    EXPECT_EQ(kinds, expected_kind);
    EXPECT_EQ(r->size(), 160u);
    EXPECT_EQ(stored_manifest(*c).files.size(), 161u);
}

// cancel_upload after two files: the steps already running finish and are committed; queued
// files send nothing and write nothing.
TEST(UploadBatch, CancelStopsQueuedFilesOnly) {
    ScratchDir dir;
    FaultProxy proxy;
    session::AppState state;
    session::with_write_access(state, [&](std::unique_ptr<session::Connection>& slot) {
        slot = connect_to(proxy.endpoint(), create_test_bucket());
    });
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        paths.push_back(dir.write("c" + std::to_string(i), "cancel me " + std::to_string(i)));
    }
    RecordingSink sink;
    const session::Connection* running = nullptr;
    session::Connection::BatchBoard board;
    sink.on_event = [&](const Event& e) {
        if (e.name == upload::kUploadProgressEvent && e.json()["completed"] == 2) {
            board = running->batch_board();
            ASSERT_TRUE(session::cancel_upload(state).has_value());
        }
    };
    auto r = session::with_connection(state, [&](const session::Connection& c) {
        running = &c;
        return upload_batch(c, paths, "", &sink);
    });
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // While it ran, the connection told it running, with the progress event just sent.
    EXPECT_EQ(board.running, 1u);
    EXPECT_EQ(Json::parse(board.last_progress)["completed"], 2);
    EXPECT_EQ(running->batch_board().running, 0u);
    EXPECT_EQ(running->batch_board().last_progress, "");

    const auto progress = sink.named(upload::kUploadProgressEvent);
    const std::uint32_t completed = progress.back()["completed"];
    EXPECT_GE(completed, 2u);
    EXPECT_LE(completed, 2u + 7u); // the two, and at most the seven running beside them
    const auto outcomes = check_stream(sink.events(), completed);
    std::set<std::string> uploaded;
    for (const Json& o : outcomes) {
        EXPECT_EQ(o["kind"], "uploaded");
        uploaded.insert(o["file_id"]);
    }
    EXPECT_EQ(std::set<std::string>(r->begin(), r->end()), uploaded);
    EXPECT_EQ(count_requests(proxy, "PUT", "/files/"), uploaded.size());
    const store::Manifest m =
        session::with_connection(state, [&](const session::Connection& c) {
            return std::expected<store::Manifest, store::AppError>(stored_manifest(c));
        }).value();
    EXPECT_EQ(m.files.size(), uploaded.size());

    // The next batch starts with a fresh flag.
    auto next = session::with_connection(state, [&](const session::Connection& c) {
        return upload_batch(c, {paths.back()}, "", nullptr);
    });
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->size(), 1u);
}

} // namespace
} // namespace varnholt::test
