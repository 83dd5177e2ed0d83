#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "velmora/onnx/onnx.hpp"

namespace velmora::onnx {
namespace {

namespace fs = std::filesystem;

// Writes the test models (python3-onnx) into a fresh directory.
fs::path make_models() {
    const fs::path dir = fs::temp_directory_path() / ("velmora-onnx-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string command = "/usr/bin/python3 " +
                                (fs::path(VELMORA_TEST_DIR) / "make_models.py").string() + " " +
                                dir.string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
}

std::vector<std::uint8_t> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class OnnxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new fs::path(make_models()); }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    static fs::path model(const char* name) { return *dir_ / name; }
    static fs::path* dir_;
};
fs::path* OnnxTest::dir_ = nullptr;

const SessionOptions kStreaming{{{"S", 1}}};

TEST_F(OnnxTest, LoadsChecksAndRuns) {
    auto session = Session::from_bytes(read(model("add.onnx")), kStreaming);
    ASSERT_TRUE(session.ok()) << session.error().full_text();
    EXPECT_EQ((*session)->input_names(), (std::vector<std::string>{"x", "y"}));

    EXPECT_TRUE(
        check_input(**session, "x", {"x", "f32", {1, std::string("S"), 3}}, kStreaming).ok());
    EXPECT_TRUE(check_input(**session, "x", {"x", "f32", {1, 1, 3}}, kStreaming).ok());
    const auto wrong =
        check_input(**session, "x", {"x", "f32", {1, std::string("S"), 4}}, kStreaming);
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().message().find("input x: expected f32 [1, S, 4], found f32 [1, "),
              std::string::npos)
        << wrong.error().message();
    EXPECT_FALSE(check_input(**session, "nope", {"nope", "f32", {}}, kStreaming).ok());

    Tensor x{{1, 1, 3}, {1, 2, 3}}, y{{1, 1, 3}, {10, 20, 30}};
    auto out = (*session)->run({{"x", &x}, {"y", &y}}, {"z"});
    ASSERT_TRUE(out.ok()) << out.error().full_text();
    EXPECT_EQ((*out)[0].data, (std::vector<float>{11, 22, 33}));
    EXPECT_EQ((*out)[0].shape, (std::vector<std::int64_t>{1, 1, 3}));

    // A wrong shape at run time is an error value.
    Tensor bad{{1, 1, 4}, {1, 2, 3, 4}};
    EXPECT_FALSE((*session)->run({{"x", &bad}, {"y", &y}}, {"z"}).ok());
}

TEST_F(OnnxTest, BadBytesAreAnError) {
    for (const std::vector<std::uint8_t>& bytes :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3, 4, 5}}) {
        auto session = Session::from_bytes(bytes, kStreaming);
        ASSERT_FALSE(session.ok());
        EXPECT_EQ(session.error().message().rfind("Could not load model from bytes", 0), 0u);
    }
}

TEST_F(OnnxTest, StateInputsCarryAndCopiesAreIndependent) {
    auto session = Session::from_bytes(read(model("counter.onnx")), kStreaming);
    ASSERT_TRUE(session.ok()) << session.error().full_text();
    auto state = RunState::create(*session, {"x"}, {}, kStreaming);
    ASSERT_TRUE(state.ok()) << state.error().full_text();
    EXPECT_EQ(state->state_inputs(), (std::vector<std::string>{"h"}));
    EXPECT_EQ(state->outputs(), (std::vector<std::string>{"y"}));
    Tensor x{{1, 1}, {1}};
    auto step = [&](RunState& s) { return (*s.run({&x}))[0].data[0]; };
    EXPECT_EQ(step(*state), 1.0f);  // y = x + h, h_out = h + x
    EXPECT_EQ(step(*state), 2.0f);
    RunState copy = *state;
    EXPECT_EQ(step(copy), 3.0f);
    EXPECT_EQ(step(copy), 4.0f);
    EXPECT_EQ(step(*state), 3.0f);
    ASSERT_TRUE(state->reset().ok());
    EXPECT_EQ(step(*state), 1.0f);

    EXPECT_FALSE(RunState::create(*session, {"x"}, {"nope"}, kStreaming).ok());
    EXPECT_FALSE(RunState::create(*session, {"q"}, {}, kStreaming).ok());
}

}  // namespace
}  // namespace velmora::onnx
