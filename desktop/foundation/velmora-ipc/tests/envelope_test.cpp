#include "velmora/ipc/envelope.hpp"

#include <gtest/gtest.h>

using namespace velmora::ipc;

namespace {

TEST(Envelope, ServiceFramesRoundTrip) {
    const IpcServiceFrame frames[] = {
        IpcServiceFrame::register_channel(0),
        IpcServiceFrame::register_channel(4294967295u),
        IpcServiceFrame::ready(),
        IpcServiceFrame::payload(R"({"a":[1,2.5,"x"],"b":null})"),
    };
    const char* texts[] = {R"({"Register":0})", R"({"Register":4294967295})", R"("Ready")",
                           R"({"Payload":{"a":[1,2.5,"x"],"b":null}})"};
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        std::string out;
        serialize_ipc_service_frame(frames[i], out);
        EXPECT_EQ(out, texts[i]);
        auto back = parse_ipc_service_frame(out);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(*back, frames[i]);
    }
}

TEST(Envelope, ReadsEveryAcceptedForm) {
    struct Case {
        const char* text;
        IpcServiceFrame frame;
    };
    const Case cases[] = {
        {R"( {"Ready":null} )", IpcServiceFrame::ready()},
        {R"({ "Register" : 7 })", IpcServiceFrame::register_channel(7)},
        {R"({"Payload":[1]})", IpcServiceFrame::payload("[1]")},
        {R"({"Payload":3})", IpcServiceFrame::payload("3")},
        {R"({"Payload":null})", IpcServiceFrame::payload("null")},
    };
    for (const auto& c : cases) {
        auto r = parse_ipc_service_frame(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.frame) << c.text;
    }
    auto exit = parse_ipc_main_frame(R"("Exit")");
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(*exit, IpcMainFrame::exit());
    auto args = parse_ipc_main_frame(R"({"Args":{}})");
    ASSERT_TRUE(args.ok());
    EXPECT_EQ(*args, IpcMainFrame::args("{}"));
}

TEST(Envelope, RefusesWhatIsNotAnEnvelope) {
    const char* service_bad[] = {
        R"({"Register":4294967296})",  // beyond 32 bits
        R"({"Register":-1})",
        R"({"Register":1.0})",
        R"({"Ready":null,"Exit":null})",  // two keys
        R"({"register":1})",              // case counts
        R"("Payload")",                   // data variant named bare
        R"("Exit")",                      // the other envelope's variant
        R"({"Ready":1})",
        R"({"Payload":{"a":}})",  // malformed body
        R"({"Payload":1} x)",     // trailing text
        R"(42)",
        R"()",
    };
    for (const char* text : service_bad) {
        EXPECT_FALSE(parse_ipc_service_frame(text).ok()) << text;
    }
    auto unknown = parse_ipc_service_frame(R"({"Hello":1})");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message(),
              "unknown variant `Hello`, expected one of `Register`, `Ready`, `Payload`");
    EXPECT_FALSE(parse_ipc_main_frame(R"("Ready")").ok());
    // The message text is the payload's own span of the frame.
    auto payload = parse_ipc_service_frame(R"({"Payload" : [1, 2] })");
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(payload->json(), "[1, 2]");
    EXPECT_EQ(std::move(*payload).take_json().take(), "[1, 2]");
}

TEST(Envelope, DeepNestingIsRefusedNotRecursed) {
    std::string deep = R"({"Payload":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(parse_ipc_service_frame(deep).ok());
    std::string fine = R"({"Payload":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_TRUE(parse_ipc_service_frame(fine).ok());
}

TEST(ExternalMessage, WritesTheFixedForms) {
    auto project = external_message_to_json(IpcExternalMessage::open_project("C:\\a \"b\"\n ü"));
    EXPECT_EQ(*project, R"({"RequestOpenProject":{"project_path":"C:\\a \"b\"\n ü"}})");
    auto link = external_message_to_json(IpcExternalMessage::open_deep_link("velmora://x"));
    EXPECT_EQ(*link, R"({"RequestOpenDeepLink":{"deep_link":"velmora://x"}})");
    auto back = external_message_from_json(*project);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->text, "C:\\a \"b\"\n ü");
}

TEST(ExternalMessage, ReadsAndRefuses) {
    auto extra = external_message_from_json(
        R"({"RequestOpenDeepLink":{"other":[1,{"x":2}],"deep_link":"velmora://a"}})");
    ASSERT_TRUE(extra.ok()) << extra.error().message();
    EXPECT_EQ(*extra, IpcExternalMessage::open_deep_link("velmora://a"));
    auto escaped = external_message_from_json(
        R"({"RequestOpenProject":{"project_path":"\u00fc\ud83d\ude00"}})");
    ASSERT_TRUE(escaped.ok());
    EXPECT_EQ(escaped->text, "ü😀");

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"("RequestOpenProject")", "invalid type: unit variant, expected struct variant"},
        {R"({"RequestOpenProject":{"project_path":5}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"RequestOpenProject":{}})", "missing field `project_path`"},
        {R"({"RequestOpenProject":{"project_path":"a","project_path":"b"}})",
         "duplicate field `project_path`"},
        {R"({"Other":{}})",
         "unknown variant `Other`, expected `RequestOpenProject` or `RequestOpenDeepLink`"},
        {R"([1])", "invalid type: sequence, expected string or map"},
        {R"({"RequestOpenProject":{},"RequestOpenDeepLink":{}})",
         "invalid length 2, expected map with a single key"},
    };
    for (const auto& c : cases) {
        auto r = external_message_from_json(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

}  // namespace
