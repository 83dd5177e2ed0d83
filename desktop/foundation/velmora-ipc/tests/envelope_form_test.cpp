// Envelopes are read by the JSON core like every other JSON: strings must be UTF-8 and numbers
// within range, also inside a message the envelope only carries.

#include <gtest/gtest.h>

#include "velmora/ipc/envelope.hpp"
#include "velmora/json/writer.hpp"

using namespace velmora::ipc;

namespace {

TEST(EnvelopeForm, RefusesInvalidUtf8AndNumbersOutOfRange) {
    const std::string bad_link =
        "{\"RequestOpenDeepLink\":{\"deep_link\":\"velmora://a\xff\xfe\"}}";
    auto link = external_message_from_json(bad_link);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().message(), "invalid unicode code point");

    const std::pair<std::string, const char*> frames[] = {
        {"{\"Payload\":[\"\xff\xfe\"]}", "invalid unicode code point"},
        {"{\"Payload\":{\"a\":1e400}}", "number out of range"},
        {"{\"Payload\":-1e999}", "number out of range"},
    };
    for (const auto& [text, error] : frames) {
        auto frame = parse_ipc_service_frame(text);
        ASSERT_FALSE(frame.ok()) << text;
        EXPECT_EQ(frame.error().message(), error) << text;
        EXPECT_FALSE(parse_ipc_main_frame("{\"Args\"" + text.substr(10)).ok()) << text;
    }
    auto big = parse_ipc_service_frame(R"({"Payload":[18446744073709551616, 1e300, -0]})");
    ASSERT_TRUE(big.ok()) << big.error().message();
    EXPECT_EQ(big->json(), "[18446744073709551616, 1e300, -0]");
}

TEST(EnvelopeForm, TheMessageStaysInTheFrameBody) {
    const std::string text = R"({"Payload":")" + std::string(100000, 'x') + R"("})";
    FrameBody body(text);
    const char* at = body.view().data();
    auto frame = parse_ipc_service_frame(std::move(body));
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(frame->json().data(), at + 11);
    EXPECT_EQ(frame->json().size(), 100002u);
    IpcServiceFrame copy = *frame;  // shares the body
    frame = parse_ipc_service_frame(R"("Ready")");
    EXPECT_EQ(copy.json().data(), at + 11);
}

// Frames are written around their message without copying it; that text must be the schema's
// form, which the generated writer gives.
TEST(EnvelopeForm, WrittenFramesAreTheSchemaForms) {
    const IpcServiceFrame service[] = {IpcServiceFrame::register_channel(7),
                                       IpcServiceFrame::ready(),
                                       IpcServiceFrame::payload(R"({"a":[1]})")};
    for (const auto& f : service) {
        std::string fast, generated;
        serialize_ipc_service_frame(f, fast);
        velmora::json::Writer w(generated);
        write(w, f.form());
        EXPECT_EQ(fast, generated);
    }
    const IpcMainFrame main[] = {IpcMainFrame::args("[]"), IpcMainFrame::payload("\"p\""),
                                 IpcMainFrame::exit()};
    for (const auto& f : main) {
        std::string fast, generated;
        serialize_ipc_main_frame(f, fast);
        velmora::json::Writer w(generated);
        write(w, f.form());
        EXPECT_EQ(fast, generated);
    }
    EXPECT_EQ(ipc_service_frame_name(service[0]), "Register");
    EXPECT_EQ(ipc_main_frame_name(main[2]), "Exit");
}

}  // namespace
