#include "tests/support/WriteFailureTable.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick {
namespace {

using testing::CaseResult;
using testing::Fault;
using testing::RunKind;

struct Row {
    RunKind kind;
    Fault fault;
    RunOutcome outcome;
    // A line the run must say (log line or box), with {out} for the output's final name and {src}
    // for the source's path.
    std::string said;
};

std::string Expand(std::string text, const CaseResult& r) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{out}", r.output}, {"{src}", r.source}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

const std::string kTaken = "warning: File {out} was created or changed by someone else during the run: it was left "
                           "as it is, and nothing was written.";
const std::string kRemoved = "The incomplete output {out} was removed.";
const std::string kKept = "warning: File {src} is no longer the file that was encrypted: it was not deleted.";
const std::string kCancelled = "warning: Operation canceled!";

const Row kRows[] = {
    {RunKind::Encode, Fault::DestinationFills, RunOutcome::Failed, kRemoved},
    {RunKind::Encode, Fault::DestinationReadOnly, RunOutcome::Failed, "Can't create {out}: "},
    {RunKind::Encode, Fault::OutputAppears, RunOutcome::Failed, kTaken},
    {RunKind::Encode, Fault::SourceReplaced, RunOutcome::Failed, kKept},
    {RunKind::Encode, Fault::Cancelled, RunOutcome::Failed, kCancelled},
    {RunKind::Decode, Fault::DestinationFills, RunOutcome::Failed, kRemoved},
    {RunKind::Decode, Fault::DestinationReadOnly, RunOutcome::Failed, "Can't create {out}: "},
    {RunKind::Decode, Fault::OutputAppears, RunOutcome::Failed, kTaken},
    {RunKind::Decode, Fault::SourceReplaced, RunOutcome::Completed, "Decrypting completed with 0 errors."},
    {RunKind::Decode, Fault::Cancelled, RunOutcome::Failed, kCancelled},
    {RunKind::DecodeInMemory, Fault::DestinationFills, RunOutcome::Failed, kRemoved},
    {RunKind::DecodeInMemory, Fault::DestinationReadOnly, RunOutcome::Failed, "warning: Can't create {out} !"},
    {RunKind::DecodeInMemory, Fault::OutputAppears, RunOutcome::Failed, kTaken},
    {RunKind::DecodeInMemory, Fault::SourceReplaced, RunOutcome::Completed, "Completed."},
    {RunKind::DecodeInMemory, Fault::Cancelled, RunOutcome::Failed, kCancelled},
    // The swap folder is the destination: a full one stops the packing already.
    {RunKind::PackedEncode, Fault::DestinationFills, RunOutcome::Failed,
     "warning: Error founded, then attempting to pack source!"},
    {RunKind::PackedEncode, Fault::DestinationReadOnly, RunOutcome::Failed,
     "warning: Error founded, then attempting to pack source!"},
    {RunKind::PackedEncode, Fault::OutputAppears, RunOutcome::Failed, kTaken},
    {RunKind::PackedEncode, Fault::SourceReplaced, RunOutcome::Failed, kKept},
    {RunKind::PackedEncode, Fault::Cancelled, RunOutcome::Failed, kCancelled},
    {RunKind::SetExtraction, Fault::DestinationFills, RunOutcome::Failed, "{out}: "},
    {RunKind::SetExtraction, Fault::DestinationReadOnly, RunOutcome::Failed, "{out}: "},
    {RunKind::SetExtraction, Fault::OutputAppears, RunOutcome::Failed, "{out}: exists; kept the existing file"},
    {RunKind::SetExtraction, Fault::SourceReplaced, RunOutcome::Completed, "Decrypting completed with 0 errors."},
    // Cancelled while the set's main file is half written.
    {RunKind::SetExtraction, Fault::Cancelled, RunOutcome::Failed, "{out}: User Aborted Operation"},
};

// Mount namespaces can only be entered while the process has one thread: before main.
[[maybe_unused]] const bool kPrivateMounts = testing::PrivateMountsAvailable();

class WriteFailureTable : public ::testing::TestWithParam<Row> {};

// Whatever fails under a run (or cancels it), it says so, fails, leaves no partial or hidden file,
// never replaces what someone else put at the output's name, and deletes no source it did not read.
TEST_P(WriteFailureTable, NothingHalfWrittenNothingLost) {
    const Row& row = GetParam();
    const CaseResult r = testing::RunCase(row.kind, row.fault);
    SCOPED_TRACE(r.realFileSystem ? "on a small tmpfs" : "with the stand-in for the file system");
    ASSERT_FALSE(r.source.empty()) << "the container to decode could not be made";

    EXPECT_EQ(r.outcome, row.outcome);
    const std::string said = Expand(row.said, r);
    EXPECT_TRUE(
        std::any_of(r.said.begin(), r.said.end(), [&](const std::string& line) { return line.rfind(said, 0) == 0; }))
        << "expected a line starting with: " << said << "\nsaid:\n"
        << ::testing::PrintToString(r.said);
    EXPECT_TRUE(r.hidden.empty()) << ::testing::PrintToString(r.hidden);

    // The source was read, never changed; a replacement put over it stays as it was put.
    EXPECT_TRUE(r.sourceAfter == (row.fault == Fault::SourceReplaced ? r.theirs : r.sourceBefore));

    // Every file in the destination is whole: the plaintext it stands for, a container that is
    // not cut (encodes), or the file someone else put there.
    const bool appeared = row.fault == Fault::OutputAppears;
    for (const auto& [name, bytes] : r.left) {
        SCOPED_TRACE(name);
        if (appeared && r.destination + name == r.output) {
            EXPECT_TRUE(bytes == r.theirs) << "the file that appeared was replaced";
            continue;
        }
        const auto plain = std::find_if(r.plaintext.begin(), r.plaintext.end(),
                                        [&](const auto& entry) { return entry.first == name; });
        if (plain != r.plaintext.end()) {
            EXPECT_TRUE(bytes == plain->second) << "a partial or wrong file under a final name";
        } else {
            EXPECT_EQ(name, "data.mox");
            EXPECT_EQ(row.outcome == RunOutcome::Completed || row.fault == Fault::SourceReplaced, true);
        }
    }
    if (appeared) {
        EXPECT_TRUE(std::any_of(r.left.begin(), r.left.end(),
                                [&](const auto& entry) { return r.destination + entry.first == r.output; }));
    }
    if (row.outcome == RunOutcome::Completed) {
        EXPECT_EQ(r.left.size(), r.plaintext.size()) << "every entry arrived";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, WriteFailureTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& param) {
                             return std::string(testing::Name(param.param.kind)) + "_" +
                                    testing::Name(param.param.fault);
                         });

} // namespace
} // namespace tarnwick
