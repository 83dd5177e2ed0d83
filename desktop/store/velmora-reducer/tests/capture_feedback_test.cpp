// The capture and feedback-reporting reducers.

#include "fixture.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::reducer::testing {
namespace {

Patches reduce_json(const Root& root, std::string_view json) {
    Result<Patches> patches = reduce_command(root, command(json), system_stamps());
    EXPECT_TRUE(patches.ok());
    return patches.ok() ? std::move(patches).value() : Patches{};
}

std::string error_add(std::string_view category, std::string_view source) {
    return R"({"kind":{"kind":"capture.errors.add","error":{"category":)" + std::string(category) +
           R"(,"source_id":)" + std::string(source) + "}}}";
}

TEST(CaptureReducer, AddsOnlyNewErrorsAndSourcesAndResetsAlways) {
    Root root = small_root();
    EXPECT_EQ(
        reduce_text(root, R"({"kind":{"kind":"capture.reset"}})"),
        R"([{"kind":{"__patch_kind":"Capture","errors":[],"ready_sources":[]},"scope":{"kind":"Capture"}}])");

    const std::string crashed = R"({"kind":"ServiceCrashed"})";
    reduce_and_apply(root, error_add(crashed, R"("a")"));
    reduce_and_apply(root, error_add(R"({"kind":"Other","message":"x"})", "null"));
    struct Row {
        std::string json;
        bool adds;
    };
    const Row rows[] = {
        {error_add(crashed, R"("a")"), false},
        {error_add(crashed, R"("b")"), true},
        {error_add(crashed, "null"), true},
        {error_add(R"({"kind":"Disconnected"})", R"("a")"), true},
        {error_add(R"({"kind":"Other","message":"x"})", "null"), false},
        {error_add(R"({"kind":"Other","message":"y"})", "null"), true},
    };
    for (const Row& row : rows) {
        Patches patches = reduce_json(root, row.json);
        ASSERT_EQ(patches.size(), row.adds ? 1u : 0u) << row.json;
        if (row.adds) {
            EXPECT_EQ(patches[0].kind.as_capture().errors->size(), 3u);
        }
    }

    const char* ready = R"({"kind":{"kind":"capture.ready_sources.add","source":"cam"}})";
    reduce_and_apply(root, ready);
    EXPECT_EQ(root.capture.ready_sources, std::vector<std::string>{"cam"});
    EXPECT_EQ(reduce_text(root, ready), "[]");
}

std::string feedback(std::string_view kind_fields, std::string_view envelope_extra = "") {
    return R"({"kind":{"kind":)" + std::string(kind_fields) + "}" + std::string(envelope_extra) +
           "}";
}

std::string paths_json(int from, int to) {
    std::string out = "[";
    for (int i = from; i < to; ++i) out += (i > from ? ",\"/f" : "\"/f") + std::to_string(i) + "\"";
    return out + "]";
}

TEST(FeedbackReducer, DraftFollowsEachCommand) {
    Root root = small_root();
    // Opening without a draft makes one holding only the kind.
    reduce_and_apply(root,
                     feedback(R"("feedback_reporting.dialog.open","initial_kind":{"kind":"Bug"})"));
    EXPECT_TRUE(root.feedback_reporting.is_dialog_open);
    ASSERT_TRUE(root.feedback_reporting.draft);
    EXPECT_EQ(*root.feedback_reporting.draft,
              (FeedbackReportDraft{FeedbackReportKind::Bug, std::nullopt, std::nullopt, {}}));

    reduce_and_apply(root, feedback(R"("feedback_reporting.draft.email.update","email":"a@b")"));
    reduce_and_apply(
        root, feedback(R"("feedback_reporting.draft.description.update","description":"d")"));
    // Twelve new paths keep the first ten; one already attached changes nothing.
    reduce_and_apply(
        root, feedback(R"("feedback_reporting.attachment.add","paths":)" + paths_json(0, 12)));
    reduce_and_apply(root, feedback(R"("feedback_reporting.attachment.add","paths":["/f0"])"));
    EXPECT_EQ(root.feedback_reporting.draft->attachment_paths.size(), 10u);
    EXPECT_EQ(root.feedback_reporting.draft->attachment_paths.back(), "/f9");

    // Reopening keeps email, description and attachments and replaces the kind (none here).
    reduce_and_apply(root, feedback(R"("feedback_reporting.dialog.open","initial_kind":null)"));
    const FeedbackReportDraft& draft = *root.feedback_reporting.draft;
    EXPECT_EQ(draft.kind, std::nullopt);
    EXPECT_EQ(draft.email, "a@b");
    EXPECT_EQ(draft.description, "d");
    EXPECT_EQ(draft.attachment_paths.size(), 10u);

    reduce_and_apply(
        root, feedback(R"("feedback_reporting.draft.kind.update","report_kind":{"kind":"Idea"})"));
    EXPECT_EQ(root.feedback_reporting.draft->kind, FeedbackReportKind::Idea);

    // A removal drops every equal entry.
    root.feedback_reporting.draft->attachment_paths.push_back("/f1");
    reduce_and_apply(root, feedback(R"("feedback_reporting.attachment.remove","paths":["/f1"])"));
    const std::vector<std::string>& kept = root.feedback_reporting.draft->attachment_paths;
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "/f1"), 0);
    EXPECT_EQ(kept.size(), 9u);

    // Closing touches only the flag.
    EXPECT_EQ(
        reduce_text(root, feedback(R"("feedback_reporting.dialog.close")")),
        R"([{"kind":{"__patch_kind":"FeedbackReporting","is_dialog_open":false},"scope":{"kind":"FeedbackReporting"}}])");
}

TEST(FeedbackReducer, StatusClearsTheDraftOnlyOnSuccess) {
    Root root = small_root();
    reduce_and_apply(root, feedback(R"("feedback_reporting.draft.email.update","email":"a@b")"));
    reduce_and_apply(
        root,
        feedback(
            R"("feedback_reporting.status.update","status":{"kind":"Pending","progress":0.5})"));
    EXPECT_TRUE(root.feedback_reporting.draft);
    reduce_and_apply(
        root,
        feedback(R"("feedback_reporting.status.update","status":{"kind":"Failure","error":"e"})"));
    EXPECT_TRUE(root.feedback_reporting.draft);
    reduce_and_apply(root,
                     feedback(R"("feedback_reporting.status.update","status":{"kind":"Success"})"));
    EXPECT_FALSE(root.feedback_reporting.draft);
    EXPECT_TRUE(root.feedback_reporting.status->is_success());
    reduce_and_apply(root, feedback(R"("feedback_reporting.status.update","status":null)"));
    EXPECT_FALSE(root.feedback_reporting.status);

    reduce_and_apply(root, feedback(R"("feedback_reporting.draft.email.update","email":"a@b")"));
    reduce_and_apply(root, feedback(R"("feedback_reporting.draft.update","draft":null)"));
    EXPECT_FALSE(root.feedback_reporting.draft);
}

TEST(FeedbackReducer, PagesCannotChooseAttachmentPaths) {
    Root root = small_root();
    reduce_and_apply(root, feedback(R"("feedback_reporting.attachment.add","paths":["/picked"])"));

    // From a page (a source window): ignored, with a warning.
    log::LogCapture capture;
    EXPECT_EQ(
        reduce_text(root, feedback(R"("feedback_reporting.attachment.add","paths":["/etc/shadow"])",
                                   R"(,"source_window":7)")),
        "[]");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, log::Level::Warn);

    // A page's draft keeps only the paths the draft already holds; the rest of it is taken.
    reduce_and_apply(
        root,
        feedback(
            R"("feedback_reporting.draft.update","draft":{"kind":null,"description":"new","email":null,"attachment_paths":["/picked","/home/u/.ssh/id_ed25519"]})",
            R"(,"source_window":7)"));
    EXPECT_EQ(root.feedback_reporting.draft->attachment_paths, std::vector<std::string>{"/picked"});
    EXPECT_EQ(root.feedback_reporting.draft->description, "new");

    // The picker's own commands (no source window) set the paths they carry.
    reduce_and_apply(
        root,
        feedback(
            R"("feedback_reporting.draft.update","draft":{"kind":null,"description":null,"email":null,"attachment_paths":["/a"]})"));
    EXPECT_EQ(root.feedback_reporting.draft->attachment_paths, std::vector<std::string>{"/a"});
}

}  // namespace
}  // namespace velmora::reducer::testing
