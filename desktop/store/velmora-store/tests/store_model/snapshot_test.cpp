#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "large_project.hpp"
#include "velmora/model/json.hpp"
#include "velmora/store/initial.hpp"

namespace velmora::store {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The golden files are laid out for reading; the written form is compact.
std::string minify(std::string_view text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\') {
                out += text[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            out += c;
        }
    }
    return out;
}

// Empty when equal; otherwise the texts around the first difference (the documents are large).
std::string first_difference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const std::size_t from = i < 80 ? 0 : i - 80;
    return "at " + std::to_string(i) + ":\n  " + a.substr(from, 160) + "\n  " + b.substr(from, 160);
}

template <typename T>
std::string to_json(const T& value, bool sorted = false) {
    std::string out;
    json::Writer w(out);
    if (sorted) {
        write_sorted(w, value);
    } else {
        write(w, value);
    }
    return out;
}

std::string golden(const char* name) {
    return minify(read_file(std::string(VELMORA_TEST_DIR) + "/store_model/golden/" + name));
}

TEST(InitialState, StoreMatchesGolden) {
    const Store store = initial_store();
    EXPECT_EQ(to_json(store), golden("initial_store.json"));
    // The golden text reads back to the same value on every path.
    for (auto path : {model::ReadPath::Text, model::ReadPath::Value, model::ReadPath::Buffered}) {
        auto read = model::read_json<Store>(golden("initial_store.json"), path);
        ASSERT_TRUE(read.ok()) << read.error().message();
        EXPECT_TRUE(*read == store);
    }
}

TEST(InitialState, PatchSequenceRange) {
    std::string text = golden("initial_store.json");
    const std::string zero = "\"patch_sequence\":0}";
    ASSERT_EQ(text.substr(text.size() - zero.size()), zero);
    text.resize(text.size() - zero.size());
    struct Case {
        const char* value;
        bool ok;
    };
    const Case cases[] = {
        {"4294967295", true}, {"4294967296", false}, {"-1", false}, {"1.5", false}};
    for (const auto& c : cases) {
        const std::string doc = text + "\"patch_sequence\":" + c.value + "}";
        for (auto path :
             {model::ReadPath::Text, model::ReadPath::Value, model::ReadPath::Buffered}) {
            auto read = model::read_json<Store>(doc, path);
            EXPECT_EQ(read.ok(), c.ok) << c.value << " path " << int(path);
        }
    }
}

TEST(InitialState, DefaultProjectMatchesGolden) {
    EXPECT_EQ(to_json(new_default_project()), golden("default_project.json"));
}

TEST(InitialState, DiskStatsRecommendation) {
    struct Case {
        double free;
        std::optional<double> recommended;
    };
    const Case cases[] = {{30.0, std::nullopt}, {29.5, 0.5}, {0.0, 30.0}, {250.0, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(make_disk_stats(500, c.free).recommended_amount_to_free_gigabytes, c.recommended)
            << c.free;
    }
}

class LargeSnapshot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        store_ = new Store(testing::make_large_store());
        text_ = new std::string(to_json(*store_));
    }
    static void TearDownTestSuite() {
        delete store_;
        delete text_;
    }
    static Store* store_;
    static std::string* text_;
};
Store* LargeSnapshot::store_ = nullptr;
std::string* LargeSnapshot::text_ = nullptr;

TEST_F(LargeSnapshot, HasTheAdvertisedSize) {
    const Project& p = *store_->root.projects.get("project-1");
    EXPECT_EQ(p.scenes.size(), 300u);
    std::size_t segments = 0;
    for (const auto& [id, scene] : p.scenes) segments += scene.timeline.segments.size();
    EXPECT_EQ(segments, 3600u);
    std::size_t tokens = 0;
    for (const auto& [id, media] : p.medias) {
        if (media.transcription_status && media.transcription_status->is_success()) {
            for (const auto& s : media.transcription_status->as_success().transcription.segments) {
                tokens += s.tokens.size();
            }
        }
    }
    EXPECT_EQ(tokens, 40000u);
}

TEST_F(LargeSnapshot, ReadsBackEqualOnEveryPath) {
    const std::string sorted = to_json(*store_, true);
    for (const std::string* text : {static_cast<const std::string*>(text_), &sorted}) {
        for (auto path :
             {model::ReadPath::Text, model::ReadPath::Value, model::ReadPath::Buffered}) {
            auto read = model::read_json<Store>(*text, path);
            ASSERT_TRUE(read.ok()) << read.error().message();
            EXPECT_TRUE(*read == *store_) << "path " << int(path);
            // Maps read from a document keep the document's order, so writing again gives the
            // same text; the value tree holds object members in key order, so through it only
            // the sorted document comes back byte for byte.
            if (path == model::ReadPath::Value && text != &sorted) continue;
            EXPECT_EQ(first_difference(to_json(*read, text == &sorted), *text), "")
                << "path " << int(path) << (text == &sorted ? " sorted" : "");
        }
    }
}

TEST_F(LargeSnapshot, CopyIsDeepAndWritesTheSameText) {
    Store copy = *store_;
    EXPECT_EQ(copy.patch_sequence, store_->patch_sequence);
    EXPECT_EQ(first_difference(to_json(copy), *text_), "");

    Project& p = *copy.root.projects.get("project-1");
    p.scenes.get("scene-5")->name = "renamed";
    p.scenes.get("scene-6")->takes.remove("take-600");
    p.timeline_selection.clear();
    p.medias.begin()->second.tracks.push_back(MediaTrack::Image);
    copy.root.app.builtin_layout_presets.pop_back();
    EXPECT_FALSE(copy == *store_);
    EXPECT_EQ(first_difference(to_json(*store_), *text_), "");

    // Releasing the source leaves a copy intact.
    auto source = std::make_unique<Store>(*store_);
    Store second = *source;
    source.reset();
    EXPECT_EQ(first_difference(to_json(second), *text_), "");
}

}  // namespace
}  // namespace velmora::store
