// The command vocabulary: tags and their order, the JSON forms of every command on every read
// path and write style, the reader's errors, equality, and debug text that never shows a
// sign-in token.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "velmora/model/json.hpp"
#include "velmora/store/command_debug.hpp"
#include "velmora/store/model/commands.hpp"

namespace velmora::store {
namespace {

using model::ReadPath;
using model::WriteStyle;

std::vector<std::string> fixture_tags() {
    std::ifstream in(std::string(VELMORA_TEST_DIR) + "/command/fixtures/command_tags.txt");
    std::vector<std::string> tags;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) tags.push_back(line);
    }
    return tags;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The variant name follows from the tag: split at '.' and '_', capitalise each piece, join.
std::string variant_name(const std::string& tag) {
    std::string name;
    bool up = true;
    for (char c : tag) {
        if (c == '.' || c == '_') {
            up = true;
            continue;
        }
        name.push_back(up ? char(std::toupper(static_cast<unsigned char>(c))) : c);
        up = false;
    }
    return name;
}

TEST(CommandVocabulary, ModeldumpListsTheTagsInVocabularyOrder) {
    const auto expected = fixture_tags();
    ASSERT_EQ(expected.size(), 241u);

    const std::string names = run(std::string(VELMORA_BIN_DIR) + "/modeldump names CommandKind");
    const std::string marker = "variants (241): ";
    const auto at = names.find(marker);
    ASSERT_NE(at, std::string::npos) << names;
    std::string line = names.substr(at + marker.size());
    line = line.substr(0, line.find('\n'));

    // Each entry is "tag [VariantName]".
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(", ", start);
        if (end == std::string::npos) end = line.size();
        const std::string entry = line.substr(start, end - start);
        const auto space = entry.find(" [");
        ASSERT_NE(space, std::string::npos) << entry;
        const std::string tag = entry.substr(0, space);
        EXPECT_EQ(entry.substr(space + 2, entry.size() - space - 3), variant_name(tag)) << tag;
        tags.push_back(tag);
        start = end + 2;
    }
    EXPECT_EQ(tags, expected);

    // The same order numbers the variants and drives the matcher.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(find_command_kind_tag(expected[i]), i) << expected[i];
        EXPECT_EQ(command_kind_type_info.variants[i].wire, expected[i]);
    }
    EXPECT_EQ(CommandKind::variant_count, 241u);
}

TEST(CommandVocabulary, ShapesAndRequestsAsCounted) {
    int unit = 0, requests = 0;
    for (const auto& v : command_kind_type_info.variants) {
        unit += v.shape == model::VariantShape::Unit;
        requests += v.wire.starts_with("request.");
    }
    EXPECT_EQ(unit, 78);
    EXPECT_EQ(requests, 88);
}

// Every command is generated, written in every style and read back on every path until each
// of the 241 variants has been seen; each must come back equal.
TEST(CommandJson, EveryCommandReadsBackOnEveryPath) {
    static constexpr ReadPath kPaths[] = {ReadPath::Text, ReadPath::Value, ReadPath::Buffered};
    static constexpr WriteStyle kStyles[] = {WriteStyle::Declared, WriteStyle::Sorted,
                                             WriteStyle::Pretty};
    std::set<std::size_t> seen;
    int failures = 0;
    for (std::uint64_t seed = 1; seed <= 6000 && seen.size() < CommandKind::variant_count; ++seed) {
        model::Arbitrary a(seed);
        CommandKind kind;
        arbitrary(a, kind);
        if (!seen.insert(kind.index()).second) continue;
        for (ReadPath path : kPaths) {
            for (WriteStyle style : kStyles) {
                const std::string diff = command_kind_ops.round_trip(seed, path, style);
                if (!diff.empty() && ++failures <= 5) {
                    ADD_FAILURE() << command_kind_type_info.variants[kind.index()].wire << " path "
                                  << int(path) << " style " << int(style) << ": " << diff;
                }
            }
        }
    }
    EXPECT_EQ(seen.size(), CommandKind::variant_count);
    EXPECT_EQ(failures, 0);
}

TEST(CommandJson, EnvelopesAndPayloadRecordsReadBack) {
    const model::TypeInfo* types[] = {
        &generic_command_type_info,     &scope_type_info,
        &notification_update_type_info, &layout_update_type_info,
        &screen_zoom_update_type_info,  &screen_zoom_hint_type_info,
        &source_update_type_info,       &source_binding_update_type_info,
        &player_media_type_info};
    EXPECT_EQ(model::check_round_trips(types, 60), "");
}

// Commands reach text only through value trees: every object lists its keys in byte order.
TEST(CommandJson, WrittenFormsListKeysAsValueTreesDo) {
    struct Case {
        const char* input;
        const char* sorted;
    };
    const Case cases[] = {
        {R"({"kind":{"kind":"request.undo"}})",
         R"({"interaction":null,"kind":{"kind":"request.undo"},"scope":null,)"
         R"("source_window":null,"transaction":null})"},
        {R"({"kind":{"kind":"request.project.open","project_path":"/p","create_if_not_exist":true},)"
         R"("scope":{"kind":"Take","take_id":"t","scene_id":"s","project_id":"p"},"transaction":7})",
         R"({"interaction":null,"kind":{"create_if_not_exist":true,"kind":"request.project.open",)"
         R"("project_path":"/p","template":null},"scope":{"kind":"Take","project_id":"p",)"
         R"("scene_id":"s","take_id":"t"},"source_window":null,"transaction":7})"},
        {R"({"kind":{"kind":"request.event.track","name":"x","params":{}}})",
         R"({"interaction":null,"kind":{"kind":"request.event.track","name":"x","params":{}},)"
         R"("scope":null,"source_window":null,"transaction":null})"},
    };
    for (const auto& c : cases) {
        auto out = generic_command_ops.rewrite(c.input, ReadPath::Value, WriteStyle::Sorted);
        ASSERT_TRUE(out) << c.input << ": " << out.error().message();
        EXPECT_EQ(*out, c.sorted);
    }
    auto declared = command_kind_ops.rewrite(
        R"({"status":{"kind":"Loaded"},"kind":"recent_projects.status.update"})", ReadPath::Value,
        WriteStyle::Declared);
    ASSERT_TRUE(declared);
    EXPECT_EQ(*declared, R"({"kind":"recent_projects.status.update","status":{"kind":"Loaded"}})");
}

struct ReadCase {
    const char* type;  // "GenericCommand" or "CommandKind"
    ReadPath path;
    const char* input;
    const char* expected;  // the debug text of the value, or the error text
};

class CommandReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(CommandReadTest, ReadsOrFailsExactly) {
    const ReadCase& c = GetParam();
    const auto& ops =
        std::string_view(c.type) == "GenericCommand" ? generic_command_ops : command_kind_ops;
    auto got = ops.read_debug(c.input, c.path);
    EXPECT_EQ(got ? *got : got.error().message(), c.expected) << c.input;
}

constexpr ReadPath V = ReadPath::Value;
constexpr ReadPath B = ReadPath::Buffered;
constexpr ReadPath T = ReadPath::Text;

INSTANTIATE_TEST_SUITE_P(
    Envelope, CommandReadTest,
    testing::Values(
        ReadCase{"GenericCommand", V, R"({"kind":{"kind":"exit"}})",
                 "GenericCommand { kind: Exit, scope: None, transaction: None, interaction: None, "
                 "source_window: None }"},
        ReadCase{"GenericCommand", V, R"({"scope":null,"extra":[1]})", "missing field `kind`"},
        ReadCase{"GenericCommand", T, R"({"scope":null})",
                 "missing field `kind` at line 1 column 14"},
        ReadCase{"GenericCommand", V, R"({"kind":"exit"})",
                 "invalid type: string \"exit\", expected internally tagged enum CommandKind"},
        ReadCase{"GenericCommand", V, R"([{"kind":"request.undo"},null,7,null,2])",
                 "GenericCommand { kind: RequestUndo, scope: None, transaction: Some(7), "
                 "interaction: None, source_window: Some(2) }"},
        ReadCase{"GenericCommand", V, R"([{"kind":"exit"},null,null,null])",
                 "invalid length 4, expected struct GenericCommand with 5 elements"},
        ReadCase{"GenericCommand", V, R"([{"kind":"exit"},null,null,null,null,null])",
                 "invalid length 6, expected fewer elements in array"},
        ReadCase{"GenericCommand", V, R"({"kind":{"kind":"exit"},"transaction":4294967295})",
                 "GenericCommand { kind: Exit, scope: None, transaction: Some(4294967295), "
                 "interaction: None, source_window: None }"},
        ReadCase{"GenericCommand", V, R"({"kind":{"kind":"exit"},"transaction":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"GenericCommand", V, R"({"kind":{"kind":"exit"},"interaction":-1})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"GenericCommand", V, R"({"kind":{"kind":"exit"},"source_window":1.5})",
                 "invalid type: floating point `1.5`, expected u32"},
        ReadCase{"GenericCommand", V,
                 R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Scene","scene_id":"s"}})",
                 "missing field `project_id`"},
        ReadCase{"GenericCommand", B, R"({"kind":{"kind":"exit"},"kind":{"kind":"exit"}})",
                 "duplicate field `kind`"}));

INSTANTIATE_TEST_SUITE_P(
    Command, CommandReadTest,
    testing::Values(
        ReadCase{"CommandKind", V, R"({"x":1,"kind":"request.undo"})", "RequestUndo"},
        ReadCase{"CommandKind", V, R"(["request.undo"])", "RequestUndo"},
        ReadCase{"CommandKind", V, R"(["request.undo",1])",
                 "invalid length 1, expected 0 elements in sequence"},
        ReadCase{"CommandKind", V, R"({})", "missing field `kind`"},
        ReadCase{"CommandKind", V, R"([])", "missing field `kind`"},
        ReadCase{"CommandKind", V, R"("exit")",
                 "invalid type: string \"exit\", expected internally tagged enum CommandKind"},
        ReadCase{"CommandKind", V, R"(["player.update",1.5,10,{"kind":"Idle"}])",
                 "PlayerUpdate { time: 1.5, duration: 10.0, status: Idle }"},
        ReadCase{"CommandKind", V, R"(["player.update",1.5,10])",
                 "invalid length 2, expected struct variant CommandKind::PlayerUpdate with 3 "
                 "elements"},
        ReadCase{"CommandKind", V, R"(["request.project.open","/p",null])",
                 "invalid length 2, expected struct variant CommandKind::RequestProjectOpen with "
                 "3 elements"},
        ReadCase{"CommandKind", V, R"(["request.focus_project_folder"])",
                 "invalid length 0, expected struct variant "
                 "CommandKind::RequestFocusProjectFolder with 1 element"},
        ReadCase{"CommandKind", V, R"({"kind":"request.focus_project_folder"})",
                 "missing field `project_path`"},
        ReadCase{"CommandKind", V, R"(["project.timeline.audio.volume.update",1,[],5])",
                 "invalid length 3, expected 2 elements in sequence"},
        ReadCase{"CommandKind", V, R"(["project.timeline.audio.volume.update",1,[]])",
                 "ProjectTimelineAudioVolumeUpdate { volume: 1.0, selection: [] }"},
        ReadCase{"CommandKind", V, R"({"kind":"project.timeline.move","id":{"x":[]}})",
                 "missing field `earliest_position`"},
        ReadCase{"CommandKind", V,
                 R"({"kind":"settings.export_video_resolution_multiplier.update",)"
                 R"("export_video_resolution_multiplier":"2"})",
                 "invalid type: string \"2\", expected f64"},
        ReadCase{"CommandKind", B, R"({"kind":"exit","kind":"exit"})", "duplicate field `kind`"},
        ReadCase{"CommandKind", V, R"({"kind":"project.timeline.clip_left_trim"})",
                 "missing field `range`"},
        ReadCase{"CommandKind", V, R"({"kind":"project.storage_status.update"})",
                 "missing field `status`"},
        ReadCase{"CommandKind", V, R"({"kind":"settings.playback_quality.update"})",
                 "missing field `playback_quality`"},
        ReadCase{"CommandKind", V, R"({"kind":"project.timeline.cut_range","collapse":true})",
                 "ProjectTimelineCutRange { range: None, selection: None, collapse: Some(true) }"},
        ReadCase{"CommandKind", V, R"({"kind":"request.media.import"})",
                 "RequestMediaImport { file_path: None, into_scene: None, add_to_timeline: None }"},
        ReadCase{"CommandKind", V,
                 R"({"kind":"settings.countdown_sound.update","countdown_sound":null})",
                 "SettingsCountdownSoundUpdate { countdown_sound: None }"},
        ReadCase{"CommandKind", V, R"({"kind":"request.recorder.open"})", "missing field `target`"},
        ReadCase{"CommandKind", V, R"(["project.scenes.move",["s1"],null,"s2"])",
                 "ProjectScenesMove { scenes: [\"s1\"], before: None, after: Some(\"s2\") }"},
        ReadCase{"CommandKind", V, R"({"kind":"project.scene.split","position":-1})",
                 "ProjectSceneSplit { position: -1 }"},
        ReadCase{"CommandKind", V,
                 R"({"kind":"request.project.export_video.cancel","task_id":2147483648})",
                 "invalid value: integer `2147483648`, expected i32"},
        ReadCase{"CommandKind", V,
                 R"({"kind":"request.project.export_video.cancel","task_id":1.0})",
                 "invalid type: floating point `1.0`, expected i32"},
        ReadCase{
            "CommandKind", V,
            R"({"kind":"request.project.export_timeline","options":{"format":{"kind":"OtherXML"}}})",
            "RequestProjectExportTimeline { options: ExportTimelineOptions { format: OtherXML, "
            "export_layouts: None } }"},
        ReadCase{
            "CommandKind", V,
            R"({"kind":"project.export_timeline_dialog.update","options":{"format":{"kind":"OtherXML"}}})",
            "missing field `export_layouts`"},
        ReadCase{"CommandKind", V, R"({"kind":"request.event.track","name":"n","params":{"a":1}})",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"CommandKind", V, R"({"kind":"request.event.track","name":"n","params":[]})",
                 "invalid type: sequence, expected a map"},
        ReadCase{"CommandKind", V,
                 R"({"kind":"project.timeline.audio.volume.update","volume":null,"selection":[]})",
                 "invalid type: null, expected f64"},
        ReadCase{"CommandKind", V, R"({"kind":"app.wizard_dialog.open","dialog":{}})",
                 "AppWizardDialogOpen { dialog: WizardDialog }"},
        // A value tree keeps the last of a repeated member; buffered content reports it.
        ReadCase{"CommandKind", V, R"({"kind":"take.name.update","name":"a","name":"b"})",
                 "TakeNameUpdate { name: Some(\"b\") }"},
        ReadCase{"CommandKind", B, R"({"kind":"take.name.update","name":"a","name":"b"})",
                 "duplicate field `name`"},
        // Inside buffered content a tag may be a variant index; from a value tree it may not.
        ReadCase{"CommandKind", B, R"({"kind":7})", "RequestAppPermissionsRefresh"},
        ReadCase{"CommandKind", V, R"({"kind":7})",
                 "invalid type: integer `7`, expected variant identifier"},
        ReadCase{"CommandKind", B, R"({"kind":240,"transcribe_clips_automatically":true})",
                 "SettingsTranscribeClipsAutomaticallyUpdate { transcribe_clips_automatically: "
                 "true }"},
        ReadCase{"CommandKind", B, R"({"kind":241})",
                 "invalid value: integer `241`, expected variant index 0 <= i < 241"}));

// Tags are matched exactly; the unknown-variant error lists all 241 tags in vocabulary order.
TEST(CommandRead, UnknownTagsListTheWholeVocabulary) {
    const auto tags = fixture_tags();
    std::string expected_list;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        expected_list += i == 0 ? "" : ", ";
        expected_list += "`" + tags[i] + "`";
    }
    for (const char* tag :
         {"Exit", "", "Settings.update", "settings.update ", "project_timeline_split",
          "project.timeline", "request.project.source.select_region_with_screen_pickerx"}) {
        auto got =
            command_kind_ops.read_debug(R"({"kind":")" + std::string(tag) + "\"}", ReadPath::Value);
        ASSERT_FALSE(got) << tag;
        EXPECT_EQ(got.error().message(),
                  "unknown variant `" + std::string(tag) + "`, expected one of " + expected_list);
    }
}

TEST(CommandEquality, ComparesEveryPart) {
    auto read = [](const char* text) {
        return model::read_json<GenericCommand>(text, ReadPath::Value).value();
    };
    const auto a =
        read(R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Project","project_id":"p"}})");
    EXPECT_EQ(
        a, read(R"({"scope":{"kind":"Project","project_id":"p"},"kind":{"kind":"request.undo"}})"));
    EXPECT_NE(
        a, read(R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Project","project_id":"q"}})"));
    EXPECT_NE(
        a, read(R"({"kind":{"kind":"request.redo"},"scope":{"kind":"Project","project_id":"p"}})"));
    EXPECT_NE(
        a,
        read(R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Playback","project_id":"p"}})"));
    EXPECT_NE(
        a,
        read(
            R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Project","project_id":"p"},"interaction":1})"));

    CommandKind nan = CommandKind::make_teleprompter_font_size_update({std::nan("")});
    EXPECT_NE(nan, nan);
}

TEST(CommandDebug, AuthorizeTokensNeverShow) {
    const std::string secret = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0.sig";
    GenericCommand command;
    command.kind = CommandKind::make_request_account_authorize({secret});
    const std::string text = debug_text(command);
    EXPECT_EQ(text,
              "GenericCommand { kind: RequestAccountAuthorize { token: <redacted> }, "
              "scope: None, transaction: None, interaction: None, source_window: None }");
    EXPECT_EQ(text.find("eyJ"), std::string::npos);

    // The same mask for every token, the empty one included.
    EXPECT_EQ(debug_text(CommandKind::make_request_account_authorize({""})),
              debug_text(CommandKind::make_request_account_authorize({secret})));

    // Read from a web view's text as the window shell does.
    auto read = generic_command_ops.read_debug(
        R"({"kind":{"kind":"request.account.authorize","token":")" + secret + "\"}}",
        ReadPath::Value);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->find("eyJ"), std::string::npos) << *read;
}

TEST(CommandDebug, AuthorizeDeepLinksNeverShowTheToken) {
    struct Case {
        const char* url;
        const char* masked;
    };
    const Case cases[] = {
        {"velmora://account/authorize/s3cr3t", "velmora://account/authorize/<redacted>"},
        {"velmora-dev://account/authorize/s3cr3t?next=home#top",
         "velmora-dev://account/authorize/<redacted>?next=home#top"},
        {"VELMORA://Account/Authorize/s3cr3t/more", "VELMORA://Account/Authorize/<redacted>/more"},
        {"velmora://account/authorize/", "velmora://account/authorize/<redacted>"},
        {"velmora://open/project?path=/tmp/a", "velmora://open/project?path=/tmp/a"},
        {"velmora://account/authorize", "velmora://account/authorize"},
    };
    for (const auto& c : cases) {
        const std::string text =
            debug_text(CommandKind::make_request_deep_link_open({std::string(c.url)}));
        EXPECT_EQ(text, "RequestDeepLinkOpen { url: \"" + std::string(c.masked) + "\" }");
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    }
    // The JSON form keeps the link whole: only the debug text hides the token.
    auto json = command_kind_ops.rewrite(
        R"({"kind":"request.deep_link.open","url":"velmora://account/authorize/s3cr3t"})",
        ReadPath::Value, WriteStyle::Sorted);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json,
              R"({"kind":"request.deep_link.open","url":"velmora://account/authorize/s3cr3t"})");
}

// Commands held by menu items and notification buttons: the debug text is the command's own (so
// a token stays masked there too), the JSON form is the whole envelope.
TEST(CommandDebug, TokensInsideMenuItemsAndNotificationButtonsNeverShow) {
    const std::string secret = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0.sig";
    GenericCommand authorize;
    authorize.kind = CommandKind::make_request_account_authorize({secret});
    authorize.transaction = 4;
    const MenuItem item(MenuItem::Item{"login", "Log in", true, true, false, authorize, {}});
    EXPECT_EQ(debug_text(item),
              R"(Item { id: "login", label: "Log in", enabled: true, primary: true, )"
              R"(secondary: false, command: GenericCommand { kind: RequestAccountAuthorize { )"
              R"(token: <redacted> }, scope: None, transaction: Some(4), interaction: None, )"
              R"(source_window: None }, accelerator: None })");

    GenericCommand link;
    link.kind = CommandKind::make_request_deep_link_open({"velmora://account/authorize/" + secret});
    const NotificationAction action{"Open", link, std::nullopt, std::nullopt, true};
    EXPECT_EQ(debug_text(action),
              R"(NotificationAction { label: "Open", command: Some(GenericCommand { kind: )"
              R"(RequestDeepLinkOpen { url: "velmora://account/authorize/<redacted>" }, )"
              R"(scope: None, transaction: None, interaction: None, source_window: None }), )"
              R"(close: None, delete: None, primary: Some(true) })");
    EXPECT_EQ(debug_text(NotificationAction{"Close", std::nullopt, true, std::nullopt, {}}),
              R"(NotificationAction { label: "Close", command: None, close: Some(true), )"
              R"(delete: None, primary: None })");

    // A context menu sent as a command carries commands of its own; read from a web view's text,
    // the token shows in no debug text at any depth, and the text writes back byte for byte.
    const std::string sent =
        R"({"kind":{"kind":"request.context_menu.show","menu":{"items":[{"kind":"Submenu",)"
        R"("label":"Account","enabled":true,"primary":false,"secondary":false,"items":[)"
        R"({"kind":"Checkbox","id":"a","label":"A","enabled":true,"checked":false,)"
        R"("primary":false,"secondary":false,"command":{"kind":{"kind":)"
        R"("request.account.authorize","token":")" +
        secret +
        R"("},"scope":null,"transaction":null,"interaction":7,"source_window":null},)"
        R"("accelerator":null}]}]}},"scope":null,"transaction":null,"interaction":null,)"
        R"("source_window":2})";
    for (ReadPath path : {ReadPath::Text, ReadPath::Value, ReadPath::Buffered}) {
        auto text = generic_command_ops.read_debug(sent, path);
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(text->find("eyJ"), std::string::npos) << *text;
        EXPECT_NE(text->find("command: GenericCommand { kind: RequestAccountAuthorize { token: "
                             "<redacted> }, scope: None, transaction: None, interaction: Some(7)"),
                  std::string::npos)
            << *text;
        auto back = generic_command_ops.rewrite(sent, path, WriteStyle::Declared);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, sent);
    }
    auto notification = notification_action_ops.rewrite(
        R"({"label":"Open","command":{"kind":{"kind":"request.deep_link.open","url":)"
        R"("velmora://account/authorize/s3cr3t"},"scope":{"kind":"Project","project_id":"p"},)"
        R"("transaction":null,"interaction":null,"source_window":null},"close":null,)"
        R"("delete":null,"primary":true})",
        ReadPath::Text, WriteStyle::Sorted);
    ASSERT_TRUE(notification) << notification.error().message();
    EXPECT_EQ(*notification,
              R"({"close":null,"command":{"interaction":null,"kind":{"kind":)"
              R"("request.deep_link.open","url":"velmora://account/authorize/s3cr3t"},"scope":)"
              R"({"kind":"Project","project_id":"p"},"source_window":null,"transaction":null},)"
              R"("delete":null,"label":"Open","primary":true})");
}

TEST(CommandEquality, MenusAndButtonsCompareTheirCommands) {
    GenericCommand seek;
    seek.kind = CommandKind::make_request_player_seek({"s", 1.5});
    MenuItem::Item item{"seek", "Seek", true, true, false, seek, std::nullopt};
    const Menu a{{MenuItem(item)}};
    item.command->kind.as_request_player_seek().time = 2.5;
    const Menu b{{MenuItem(item)}};
    EXPECT_NE(a, b) << "a change deep inside a command rebuilds the menu";
    Menu copy = a;
    EXPECT_EQ(copy, a);
    copy.items[0].as_item().command->interaction = 1;
    EXPECT_NE(copy, a) << "a copy holds a command of its own";

    const NotificationAction with{"Cancel", seek, {}, {}, {}};
    EXPECT_NE(with, (NotificationAction{"Cancel", std::nullopt, {}, {}, {}}));
    EXPECT_EQ(with, NotificationAction(with));
}

}  // namespace
}  // namespace velmora::store
