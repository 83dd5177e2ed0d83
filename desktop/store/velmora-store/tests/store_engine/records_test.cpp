// Numbered records against a store's counter: stale records skipped with a warning, gaps and
// refused patches stopping with the earlier records applied, inverses newest first, and the
// numbering that never wraps.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "velmora/log/capture.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/records.hpp"

namespace velmora::store {
namespace {

SharedPatch font_size(double size) {
    TeleprompterPatch p;
    p.font_size = size;
    return GenericPatch{p, TeleprompterScope{}};
}

GenericPatchRecord record(std::uint32_t sequence, double size) {
    return {sequence, font_size(size)};
}

Store store_at(std::uint32_t sequence) {
    Store store = initial_store();
    store.patch_sequence = sequence;
    return store;
}

TEST(PatchRecords, SequenceRuleCases) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> sequences;  // records carry font sizes 1, 2, 3, ...
        bool non_contiguous;
        std::uint32_t final_sequence;
        double final_font_size;  // the initial 16 when nothing applied
        std::size_t inverses;    // on success
    };
    const std::vector<Case> cases = {
        {"no records", {}, false, 10, 16, 0},
        {"one above", {11}, false, 11, 1, 1},
        {"one above twice: the second is stale", {11, 11}, false, 11, 1, 1},
        {"stale ones skipped before and after", {9, 10, 11, 5}, false, 11, 3, 1},
        {"gap after one applied", {11, 13}, true, 11, 1, 0},
        {"first record beyond the next", {12}, true, 10, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store = store_at(10);
        std::vector<GenericPatchRecord> records;
        for (std::size_t i = 0; i < c.sequences.size(); ++i)
            records.push_back(record(c.sequences[i], double(i + 1)));
        AppliedRecords applied = apply_patch_records(store, records);
        ASSERT_EQ(applied.ok(), !c.non_contiguous);
        if (c.non_contiguous) {
            EXPECT_TRUE(applied.error().is_non_contiguous());
            EXPECT_EQ(applied.error().text(), "Patch sequence is not contiguous");
        } else {
            EXPECT_EQ(applied->size(), c.inverses);
        }
        EXPECT_EQ(store.patch_sequence, c.final_sequence);
        EXPECT_EQ(store.root.teleprompter.font_size, c.final_font_size);
    }
}

TEST(PatchRecords, StaleRecordIsLoggedWithBothNumbers) {
    log::LogCapture capture;
    Store store = store_at(10);
    const std::vector<GenericPatchRecord> records = {record(7, 1)};
    ASSERT_TRUE(apply_patch_records(store, records).ok());
    const std::vector<log::LogCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "velmora_store::store");
    EXPECT_EQ(lines[0].message,
              "Received patch with sequence number less than or equal to the current patch "
              "sequence number, ignoring it. Current: 10, received: 7");
}

TEST(PatchRecords, InversesComeNewestFirstAndUndoTheCall) {
    Store store = store_at(0);
    const Store before = store;
    ProjectPatch missing;
    missing.name = "x";
    const std::vector<GenericPatchRecord> records = {
        record(1, 20),
        {2, GenericPatch{missing, ProjectScope{"gone"}}},
        record(3, 30),
        record(4, 40)};
    AppliedRecords applied = apply_patch_records(store, records);
    ASSERT_TRUE(applied.ok());
    // The patch of a project that is not open still counts, but leaves no inverse.
    EXPECT_EQ(store.patch_sequence, 4u);
    ASSERT_EQ(applied->size(), 3u);
    const std::vector<double> previous = {30, 20, 16};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(*(*applied)[i]->kind.as_teleprompter().font_size, previous[i]);

    auto undo = number_patch_records(store.patch_sequence, *applied);
    ASSERT_TRUE(undo.ok());
    ASSERT_TRUE(apply_patch_records(store, *undo).ok());
    EXPECT_EQ(store.root, before.root);
}

TEST(PatchRecords, RefusedPatchStopsWithTheEarlierRecordsApplied) {
    Store store = store_at(0);
    AppPatch refused;
    refused.audio_output_devices_lremove = {5};  // the list is empty
    const std::vector<GenericPatchRecord> records = {
        record(1, 20), {2, GenericPatch{refused, AppScope{}}}, record(3, 30)};
    const App app_before = store.root.app;
    AppliedRecords applied = apply_patch_records(store, records);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().kind(), PatchError::Kind::Error);
    EXPECT_FALSE(applied.error().text().empty());
    EXPECT_EQ(store.patch_sequence, 1u);
    EXPECT_EQ(store.root.teleprompter.font_size, 20);
    EXPECT_EQ(store.root.app, app_before);

    // The rolling-back form keeps the inverses of what did apply.
    Store again = store_at(0);
    std::vector<SharedPatch> inverses;
    auto failure = apply_patch_records_into(again, records, inverses);
    ASSERT_TRUE(failure);
    EXPECT_EQ(inverses.size(), 1u);
}

TEST(PatchRecords, NumberingStopsAtTheTopInsteadOfWrapping) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    auto numbered = number_patch_records(7, {font_size(1), font_size(2)});
    ASSERT_TRUE(numbered.ok());
    EXPECT_EQ((*numbered)[0].sequence, 8u);
    EXPECT_EQ((*numbered)[1].sequence, 9u);

    auto last = number_patch_records(kMax - 1, {font_size(1)});
    ASSERT_TRUE(last.ok());
    EXPECT_EQ((*last)[0].sequence, kMax);
    auto exhausted = number_patch_records(kMax - 1, {font_size(1), font_size(2)});
    ASSERT_FALSE(exhausted.ok());
    EXPECT_EQ(exhausted.error().message(), "Patch sequence is exhausted");
    EXPECT_TRUE(number_patch_records(kMax, {}).ok());

    // At the top every record is stale: nothing wraps round to be applied.
    Store store = store_at(kMax);
    const std::vector<GenericPatchRecord> wrapped = {record(0, 1), record(kMax, 2)};
    ASSERT_TRUE(apply_patch_records(store, wrapped).ok());
    EXPECT_EQ(store.root.teleprompter.font_size, 16);
    EXPECT_EQ(store.patch_sequence, kMax);
}

}  // namespace
}  // namespace velmora::store
