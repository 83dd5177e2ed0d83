// Raw values (JSON kept as its checked text) and the wide string scan under every string read.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../src/scan.hpp"
#include "check.hpp"
#include "velmora/json/raw.hpp"

namespace velmora::json::testing {
namespace {

// The plain runs of string text are found by vector loops; every byte value at every place of
// a block (and in the tails after the last whole block) must stop them exactly where the
// byte-at-a-time rule does, and a byte >= 0x80 before the stop must be reported.
TEST(JsonScan, StopsAtQuotesBackslashesAndControlCharacters) {
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 200};
    for (const std::size_t length : lengths) {
        for (std::size_t at = 0; at <= length; at += (at < 70 ? 1 : 37)) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text(length, 'a');
                if (at < length) text[at] = static_cast<char>(byte);
                const bool stop = byte == '"' || byte == '\\' || byte < 0x20;
                const std::size_t want = at < length && stop ? at : length;
                for (const std::size_t from : {std::size_t{0}, std::size_t{3}}) {
                    if (from > length) continue;
                    const std::size_t expect = want < from ? length : want;
                    const bool high = byte >= 0x80 && at >= from && at < length;
                    for (const bool wide : {true, false}) {
                        const auto s = detail::scan_string(text.data(), from, length, wide);
                        ASSERT_EQ(s.at, expect)
                            << length << " " << at << " " << byte << " " << from << " " << wide;
                        if (high) ASSERT_TRUE(s.high) << length << " " << at << " " << from;
                    }
                }
            }
        }
    }
}

// A record holding a raw value beside a plain field, as the generator writes one.
struct Envelope {
    std::string id;
    RawValue body;
};
constexpr Field kEnvelopeFields[] = {
    {"id", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Envelope*>(p)->id); }},
    {"body", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Envelope*>(p)->body); }},
};
constexpr Record kEnvelopeRecord{"struct Envelope", "struct Envelope with 2 elements",
                                 kEnvelopeFields, 2};
bool read(Reader& r, Envelope& e) {
    return read_record(r, kEnvelopeRecord, &e);
}

std::string body_of(Source source, std::string_view text) {
    Envelope e;
    std::string result = outcome(source, text, &e);
    return result == "ok" ? std::string(e.body.text()) : result;
}

TEST(JsonRaw, KeepsTheTextFromTextAndWritesTreesCompactly) {
    const SourceCase cases[] = {
        // Text keeps the span as it stands; trees write it compactly (and sorted).
        {R"({"body": {"b" : [1, 2.5e0], "a":"\u00fc"} ,"id":"x"})",
         R"({"b" : [1, 2.5e0], "a":"\u00fc"})", R"({"a":"ü","b":[1,2.5]})",
         R"({"b":[1,2.5],"a":"ü"})"},
        {R"(["x", null])", "null", "null", ""},
        {R"(["x", -0])", "-0", "-0.0", ""},
        {R"({"id":"x","body":"a\"b"})", R"("a\"b")", R"("a\"b")", ""},
        // Checked like every other value: strings, numbers, nesting, syntax.
        {"[\"x\", \"\xff\xfe\"]", "invalid unicode code point at line 1 column 10",
         "parse error: invalid unicode code point at line 1 column 10", ""},
        {R"(["x", [1e400]])", "number out of range at line 1 column 12",
         "parse error: number out of range at line 1 column 12", ""},
        {R"(["x", {"a":}])", "expected value at line 1 column 12",
         "parse error: expected value at line 1 column 12", ""},
        {R"(["x"])",
         "invalid length 1, expected struct Envelope with 2 elements at line 1 column 5",
         "invalid length 1, expected struct Envelope with 2 elements", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(body_of(Source::Text, c.input), c.text);
        EXPECT_EQ(body_of(Source::Tree, c.input), c.tree);
        EXPECT_EQ(body_of(Source::Content, c.input), c.content.empty() ? c.tree : c.content);
    }
    std::string deep = "[\"x\"," + std::string(200, '[') + std::string(200, ']') + "]";
    EXPECT_EQ(body_of(Source::Text, deep), "recursion limit exceeded at line 1 column 132");
}

TEST(JsonRaw, SharedInputIsNotCopiedAndOutlivesTheReader) {
    auto input = std::make_shared<std::string>(R"({"id":"x","body":[")" + std::string(100000, 'p') +
                                               R"("]})");
    RawValue kept;
    const char* at;
    {
        TextReader r(*input);
        r.share_input(input);
        Envelope e;
        ASSERT_TRUE(read(r, e) && r.finish());
        at = e.body.text().data();
        EXPECT_EQ(at, input->data() + input->find('['));
        kept = e.body;  // a copy shares the input
    }
    std::weak_ptr<std::string> gone = input;
    input.reset();
    EXPECT_FALSE(gone.expired());
    EXPECT_EQ(kept.text().data(), at);
    EXPECT_EQ(kept.text().size(), 100004u);
    EXPECT_EQ(std::move(kept).take().substr(0, 4), "[\"pp");
    EXPECT_TRUE(gone.expired());
}

TEST(JsonRaw, CopiesAndMovesOfOwnedTextStayIndependent) {
    for (const std::string text : {std::string("1"), "\"" + std::string(100, 'a') + "\""}) {
        RawValue a(text);
        RawValue b = a;
        RawValue c = std::move(a);
        EXPECT_EQ(a.text(), "null");
        EXPECT_EQ(b.text(), text);
        EXPECT_EQ(c.text(), text);
        EXPECT_NE(b.text().data(), c.text().data());
        a = c;
        c = RawValue();
        EXPECT_EQ(a.text(), text);
        EXPECT_EQ(c.text(), "null");
        EXPECT_EQ(std::move(a).take(), text);
        std::string out;
        Writer w(out);
        w.begin_array();
        write(w, b);
        write(w, RawValue());
        w.end_array();
        EXPECT_EQ(out, "[" + text + ",null]");
    }
}

}  // namespace
}  // namespace velmora::json::testing
