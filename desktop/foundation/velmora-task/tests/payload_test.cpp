#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/task/blake3.hpp"
#include "velmora/task/payload.hpp"
#include "velmora/task/payloads.hpp"

namespace velmora::task {
namespace {

store::Project project(std::string id) {
    store::Project p;
    p.id = std::move(id);
    return p;
}

std::string tagged(const TaskPayload& p, bool sorted) {
    auto text = tagged_payload_text(p, sorted);
    EXPECT_TRUE(text.ok()) << text.error().message();
    return text.ok() ? *text : std::string();
}

// Written directly and as a value tree would list it, then read back through the registry.
TEST(TaskPayload, TaggedFormsAndRoundTrips) {
    ImportMediaTaskResult no_duration{"/m/a.mp4", {store::MediaTrack::Video}, std::nullopt};
    ReadDiskStatsTaskResult stats;
    stats.entries.push_back({"/", 10, 4});
    struct Case {
        std::shared_ptr<const TaskPayload> payload;
        std::string direct;
        std::string sorted;
    };
    const std::vector<Case> cases = {
        {make_args(CheckPermissionsTaskArgs{}), R"({"type":"CheckPermissionsTaskArgs"})",
         R"({"type":"CheckPermissionsTaskArgs"})"},
        {make_args(RequestPermissionsTaskArgs::Camera),
         R"({"type":"RequestPermissionsTaskArgs","Camera":null})",
         R"({"Camera":null,"type":"RequestPermissionsTaskArgs"})"},
        {make_args(ImportMediaTaskArgs{"a.mp4", "b.mp4"}),
         R"({"type":"ImportMediaTaskArgs","file_path":"a.mp4","target_path":"b.mp4"})",
         R"({"file_path":"a.mp4","target_path":"b.mp4","type":"ImportMediaTaskArgs"})"},
        {make_args(ComputeWaveformTaskArgs{"w.wav", 100.0f}),
         R"({"type":"ComputeWaveformTaskArgs","path":"w.wav","pps":100.0})",
         R"({"path":"w.wav","pps":100.0,"type":"ComputeWaveformTaskArgs"})"},
        {make_update(ExportVideoTaskUpdate::make_progress({1.5, 3.0})),
         R"({"type":"ExportVideoTaskUpdate","Progress":{"time":1.5,"total_time":3.0}})",
         R"({"Progress":{"time":1.5,"total_time":3.0},"type":"ExportVideoTaskUpdate"})"},
        {make_update(RecoverMediaTaskUpdate::make_progress(0.5f)),
         R"({"type":"RecoverMediaTaskUpdate","Progress":0.5})",
         R"({"Progress":0.5,"type":"RecoverMediaTaskUpdate"})"},
        {make_update(VoidTaskUpdate{}), R"({"type":"VoidTaskUpdate"})",
         R"({"type":"VoidTaskUpdate"})"},
        {make_result(ExportVideoTaskResult{}), R"({"type":"ExportVideoTaskResult"})",
         R"({"type":"ExportVideoTaskResult"})"},
        {make_result(no_duration),
         R"({"type":"ImportMediaTaskResult","imported_path":"/m/a.mp4","tracks":[{"kind":"Video"}],"duration":null})",
         R"({"duration":null,"imported_path":"/m/a.mp4","tracks":[{"kind":"Video"}],"type":"ImportMediaTaskResult"})"},
        {make_result(stats),
         R"({"type":"DiskStats","entries":[{"path":"/","total_bytes":10,"free_bytes":4}]})",
         R"({"entries":[{"free_bytes":4,"path":"/","total_bytes":10}],"type":"DiskStats"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direct);
        EXPECT_EQ(tagged(*c.payload, false), c.direct);
        EXPECT_EQ(tagged(*c.payload, true), c.sorted);
        for (const auto& text : {c.direct, c.sorted}) {
            std::unique_ptr<TaskPayload> back;
            json::TextReader r(text, json::Flavour::Erased);
            ASSERT_TRUE(payload_registry(c.payload->family()).read(r, back)) << r.error().message();
            EXPECT_EQ(back->concrete_type(), c.payload->concrete_type());
            EXPECT_EQ(back->debug_text(), c.payload->debug_text());
            EXPECT_EQ(tagged(*back, false), c.direct);
        }
    }
}

TEST(TaskPayload, ReadsTheTagAnywhereAndOptionalDurationWhenMissing) {
    auto last = args_from_text(
        R"({"file_path":"a.mp4","target_path":"b.mp4","type":"ImportMediaTaskArgs"})");
    ASSERT_TRUE(last.ok()) << last.error().message();
    const auto* args = (*last)->as<ImportMediaTaskArgs>();
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->file_path, "a.mp4");
    EXPECT_EQ(args->target_path, "b.mp4");
    EXPECT_EQ((*last)->as<ExportVideoTaskArgs>(), nullptr);

    // The permission arguments also read from the envelope that holds the name under "value".
    for (const char* text : {R"({"type":"RequestPermissionsTaskArgs","value":"Accessibility"})",
                             R"({"Accessibility":null,"type":"RequestPermissionsTaskArgs"})"}) {
        auto permission = args_from_text(text);
        ASSERT_TRUE(permission.ok()) << permission.error().message();
        EXPECT_EQ(*(*permission)->as<RequestPermissionsTaskArgs>(),
                  RequestPermissionsTaskArgs::Accessibility);
    }
    auto other = args_from_text(R"({"type":"RequestPermissionsTaskArgs","value":"Keyboard"})");
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().message().substr(0, 28), "unknown variant `Keyboard`, ");

    auto missing =
        result_from_text(R"({"type":"ImportMediaTaskResult","imported_path":"x","tracks":[]})");
    ASSERT_TRUE(missing.ok()) << missing.error().message();
    EXPECT_FALSE((*missing)->as<ImportMediaTaskResult>()->duration.has_value());
}

TEST(TaskPayload, ReadErrors) {
    std::string results = "unknown variant `ImportMediaTaskArgs`, expected one of ";
    const char* names[] = {"CheckPermissionsTaskResult",
                           "ComputeThumbnailTaskResult",
                           "ComputeWaveformTaskResult",
                           "DevExportRenderTimelineTaskResult",
                           "DiskStats",
                           "ExportRecordingsTaskResult",
                           "ExportTimelineTaskResult",
                           "ExportVideoTaskResult",
                           "ImportMediaTaskResult",
                           "RecoverMediaTaskResult",
                           "RequestPermissionsTaskResult",
                           "SourceThumbnailTaskResult",
                           "TranscribeMediaTaskResult"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (i) results += ", ";
        results += std::string("`") + names[i] + "`";
    }
    struct Case {
        PayloadFamily family;
        const char* text;
        std::string error;
    };
    const Case cases[] = {
        {PayloadFamily::Args, R"([1])", "invalid type: sequence, expected dyn TaskArgs"},
        {PayloadFamily::Args, R"("ImportMediaTaskArgs")",
         "invalid type: string \"ImportMediaTaskArgs\", expected dyn TaskArgs"},
        {PayloadFamily::Args, R"({"file_path":"a"})", "missing field `type`"},
        {PayloadFamily::Args, R"({"type":5})", "invalid type: integer `5`, expected dyn TaskArgs"},
        {PayloadFamily::Result,
         R"({"type":"ImportMediaTaskArgs","file_path":"a","target_path":"b"})", results},
        {PayloadFamily::Args, R"({"type":"ImportMediaTaskArgs","file_path":"a"})",
         "missing field `target_path`"},
        {PayloadFamily::Update, R"({"type":"CheckPermissionsTaskUpdate","Progress":null})",
         "unknown variant `Progress`, there are no variants"},
        {PayloadFamily::Update, R"({"type":"ImportMediaTaskUpdate","Done":null})",
         "unknown variant `Done`, expected `Progress`"},
        {PayloadFamily::Update, R"({"type":"VoidTaskUpdate","x":1})",
         "invalid type: map, expected unit struct VoidTaskUpdate"},
        {PayloadFamily::Result, R"({"type":"DiskStats","entries":[["/",1]]})",
         "invalid length 2, expected struct DiskStatsEntry with 3 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TaskPayload> out;
        json::TextReader r(c.text, json::Flavour::Erased);
        ASSERT_FALSE(payload_registry(c.family).read(r, out));
        EXPECT_EQ(r.error().message(), c.error);
    }
    // The unit update read by itself refuses anything but a unit.
    auto number = json::from_text<VoidTaskUpdate>("5", json::Flavour::Erased);
    ASSERT_FALSE(number.ok());
    EXPECT_EQ(number.error().message(),
              "invalid type: integer `5`, expected unit struct VoidTaskUpdate");
}

TEST(TaskPayload, RegistriesListNamesAndRefuseAmbiguousOnes) {
    EXPECT_EQ(payload_registry(PayloadFamily::Args).names().size(), 13u);
    EXPECT_EQ(payload_registry(PayloadFamily::Result).names().size(), 13u);
    const auto& updates = payload_registry(PayloadFamily::Update).names();
    ASSERT_EQ(updates.size(), 14u);
    EXPECT_TRUE(std::is_sorted(updates.begin(), updates.end()));
    EXPECT_EQ(updates.back(), "VoidTaskUpdate");

    auto twice = [](json::Reader&, std::unique_ptr<TaskPayload>&) { return true; };
    const PayloadRegistration regs[] = {{PayloadFamily::Args, "Twice", twice},
                                        {PayloadFamily::Args, "Twice", twice},
                                        {PayloadFamily::Result, "Other", twice}};
    auto registry = PayloadRegistry::build(PayloadFamily::Args, regs);
    EXPECT_EQ(registry.names(), (std::vector<std::string_view>{"Twice", "Twice"}));
    std::unique_ptr<TaskPayload> out;
    json::TextReader r(R"({"type":"Twice"})", json::Flavour::Erased);
    ASSERT_FALSE(registry.read(r, out));
    EXPECT_EQ(r.error().message(), "non-unique tag of dyn TaskArgs: \"Twice\"");
}

TEST(TaskPayload, ContentHashesAndAffinity) {
    EXPECT_EQ(*make_args(CheckPermissionsTaskArgs{})->content_hash(), blake3_hex("{}"));
    EXPECT_EQ(*make_args(RequestPermissionsTaskArgs::Camera)->content_hash(),
              blake3_hex("\"Camera\""));
    auto a = make_args(ComputeThumbnailTaskArgs{"/v.mp4", 1.0});
    auto b = make_args(ComputeThumbnailTaskArgs{"/v.mp4", 1.0});
    auto c = make_args(ComputeThumbnailTaskArgs{"/v.mp4", 2.0});
    EXPECT_EQ(*a->content_hash(), *b->content_hash());
    EXPECT_NE(*a->content_hash(), *c->content_hash());

    // A path that is no UTF-8 cannot be written or hashed; its affinity replaces the bad part.
    auto bad = make_args(ComputeThumbnailTaskArgs{"/v\xff.mp4", 0});
    auto hash = bad->content_hash();
    ASSERT_FALSE(hash.ok());
    EXPECT_EQ(hash.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(tagged_payload_text(*bad).ok());

    using Tags = std::map<std::string, std::string>;
    struct Case {
        TaskArgsPtr args;
        Tags tags;
    };
    std::vector<Case> cases;
    cases.push_back({std::move(bad), {{"compute_thumbnail", "/v\xef\xbf\xbd.mp4"}}});
    cases.push_back({make_args(ReadDiskStatsTaskArgs{}), {{"read_disk_stats", "true"}}});
    cases.push_back(
        {make_args(RequestPermissionsTaskArgs::Screen), {{"request_permissions", "true"}}});
    cases.push_back({make_args(RecoverMediaTaskArgs{"/r.mp4"}), {{"recover_media", "/r.mp4"}}});
    cases.push_back({make_args(ExportTimelineTaskArgs{project("p1"), "/out"}),
                     {{"export_timeline", "true"}, {"project", "p1"}}});
    for (const auto& c : cases) EXPECT_EQ(c.args->tags(), c.tags) << c.args->type_tag();
}

}  // namespace
}  // namespace velmora::task
