#include <bitset>
#include <memory>

#include "lexer.hpp"
#include "velmora/json/reader.hpp"

namespace velmora::json {

struct TextReader::Impl {
    explicit Impl(std::string_view text) : lx(text) {}
    detail::Lexer lx;
    bool pending = false;     // a scalar was parsed by peek() and not yet consumed
    bool need_colon = false;  // a key was read; its colon comes before the value
    // Per open container, by nesting depth: no element or member seen yet (no allocation).
    std::bitset<kMaxDepth + 1> first;
    std::string key_buf;
    const char* pending_start = nullptr;  // where the pending scalar's text begins
    std::shared_ptr<const void> owner;    // keeps the input alive for shared raw values
};

namespace {

// The helpers below sit on the per-token path of every text read: they are forced inline so
// that sharing them costs no call.

// Steps over the colon that follows a key, before its value is read.
[[gnu::always_inline]] inline bool pass_colon(Reader& r, TextReader::Impl& m) {
    int c = m.lx.skip_ws();
    if (c != ':') {
        return r.fail(m.lx.peek_error(c == -1 ? detail::kEofObject : detail::kExpectedColon));
    }
    ++m.lx.p;
    m.need_colon = false;
    return true;
}

// What tells an array from an object while stepping through one.
struct Brackets {
    char close;
    const char* eof;       // the text ends inside it
    const char* no_comma;  // an entry is followed by neither `,` nor the closing bracket
};
constexpr Brackets kList{']', detail::kEofList, detail::kExpectedListCommaOrEnd};
constexpr Brackets kObject{'}', detail::kEofObject, detail::kExpectedObjectCommaOrEnd};

[[gnu::always_inline]] inline bool open_container(Reader& r, TextReader::Impl& m) {
    if (++m.lx.depth >= kMaxDepth) return r.fail(m.lx.peek_error(detail::kRecursionLimit));
    ++m.lx.p;
    m.first.set(static_cast<std::size_t>(m.lx.depth));
    return true;
}

// Steps over the closing bracket, which the caller has seen next.
[[gnu::always_inline]] inline void close_container(TextReader::Impl& m) {
    ++m.lx.p;
    --m.lx.depth;
}

// Steps to the next entry of the innermost array or object: false with the error kept, or true
// with `more` telling whether an entry follows and `c` holding its first byte. The first entry
// needs no comma; every later one steps over one, which neither the closing bracket nor the end
// of the text may follow.
[[gnu::always_inline]] inline bool next_entry(Reader& r, TextReader::Impl& m, const Brackets& b,
                                              bool& more, int& c) {
    detail::Lexer& lx = m.lx;
    c = lx.skip_ws();
    if (c == -1) return r.fail(lx.peek_error(b.eof));
    if (c == b.close) {
        more = false;
        return true;
    }
    if (m.first.test(static_cast<std::size_t>(lx.depth))) {
        m.first.reset(static_cast<std::size_t>(lx.depth));
    } else if (c == ',') {
        ++lx.p;
        c = lx.skip_ws();
        if (c == b.close) return r.fail(lx.peek_error(detail::kTrailingComma));
        if (c == -1) return r.fail(lx.peek_error(detail::kEofValue));
    } else {
        return r.fail(lx.peek_error(b.no_comma));
    }
    more = true;
    return true;
}

}  // namespace

TextReader::TextReader(std::string_view text, Flavour flavour)
    : Reader(Source::Text, flavour, &own_error_), impl_(new Impl(text)) {}

TextReader::~TextReader() {
    delete impl_;
}

std::pair<std::size_t, std::size_t> TextReader::position() const noexcept {
    std::size_t line, column;
    impl_->lx.position_of(impl_->lx.p, line, column);
    return {line, column};
}

void TextReader::locate(Error& e) const {
    if (flavour_ == Flavour::Json && !e.has_position()) {
        auto [line, column] = position();
        e.set_position(line, column);
    }
}

void TextReader::locate_error() {
    locate(*error_);
}

bool TextReader::finish() {
    if (impl_->lx.skip_ws() != -1) return fail(impl_->lx.peek_error(detail::kTrailingCharacters));
    return true;
}

bool TextReader::peek(Value::Type& type) {
    Impl& m = *impl_;
    if (m.pending) {
        type = cur_type_;
        return true;
    }
    if (m.need_colon && !pass_colon(*this, m)) return false;
    detail::Lexer& lx = m.lx;
    Error err;
    int c = lx.skip_ws();
    m.pending_start = lx.p;
    switch (c) {
        case -1:
            return fail(lx.peek_error(detail::kEofValue));
        case 'n':
            if (!lx.parse_ident("null", err)) return fail(std::move(err));
            cur_type_ = Value::Type::Null;
            break;
        case 't':
        case 'f':
            if (!lx.parse_ident(c == 't' ? "true" : "false", err)) return fail(std::move(err));
            cur_type_ = Value::Type::Bool;
            cur_b_ = c == 't';
            break;
        case '"':
            if (!lx.parse_string(cur_s_, err)) return fail(std::move(err));
            cur_type_ = Value::Type::String;
            break;
        case '[':
            type = cur_type_ = Value::Type::Array;
            return true;
        case '{':
            type = cur_type_ = Value::Type::Object;
            return true;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                detail::Number n;
                if (!lx.parse_number(n, err)) return fail(std::move(err));
                cur_type_ = n.type;
                cur_u_ = n.u;
                cur_i_ = n.i;
                cur_f_ = n.f;
                break;
            }
            return fail(lx.peek_error(detail::kExpectedValue));
    }
    m.pending = true;
    type = cur_type_;
    return true;
}

void TextReader::consume() {
    impl_->pending = false;
}

void TextReader::take_string(std::string& out) {
    out.assign(cur_s_.data(), cur_s_.size());
    impl_->pending = false;
}

bool TextReader::begin_array(std::size_t& size_hint) {
    size_hint = 0;
    return open_container(*this, *impl_);
}

bool TextReader::next_element(bool& more) {
    int c;
    return next_entry(*this, *impl_, kList, more, c);
}

bool TextReader::end_array(std::size_t) {
    Impl& m = *impl_;
    detail::Lexer& lx = m.lx;
    int c = lx.skip_ws();
    if (c == ']') {
        close_container(m);
        return true;
    }
    if (c == ',') {
        ++lx.p;
        return fail(lx.peek_error(lx.skip_ws() == ']' ? detail::kTrailingComma
                                                      : detail::kTrailingCharacters));
    }
    if (c == -1) return fail(lx.peek_error(detail::kEofList));
    return fail(lx.peek_error(detail::kTrailingCharacters));
}

bool TextReader::begin_object(std::size_t& size_hint) {
    size_hint = 0;
    return open_container(*this, *impl_);
}

bool TextReader::next_key(bool& more) {
    Impl& m = *impl_;
    detail::Lexer& lx = m.lx;
    int c;
    if (!next_entry(*this, m, kObject, more, c)) return false;
    if (!more) return true;
    if (c != '"') return fail(lx.peek_error(detail::kKeyMustBeString));
    Error err;
    std::string_view k;
    if (!lx.parse_string(k, err)) return fail(std::move(err));
    if (!lx.scratch.empty() && k.data() == lx.scratch.data()) {
        m.key_buf.assign(k.data(), k.size());
        k = m.key_buf;
    }
    key_ = k;
    m.need_colon = true;
    more = true;
    return true;
}

bool TextReader::end_object(std::size_t) {
    Impl& m = *impl_;
    detail::Lexer& lx = m.lx;
    int c = lx.skip_ws();
    if (c == '}') {
        close_container(m);
        return true;
    }
    if (c == ',') return fail(lx.peek_error(detail::kTrailingComma));
    if (c == -1) return fail(lx.peek_error(detail::kEofObject));
    return fail(lx.peek_error(detail::kTrailingCharacters));
}

bool TextReader::skip() {
    Impl& m = *impl_;
    if (m.pending) {
        m.pending = false;
        return true;
    }
    if (m.need_colon && !pass_colon(*this, m)) return false;
    detail::Lexer& lx = m.lx;
    Error err;
    if (!lx.skip_value(err)) return fail(std::move(err));
    return true;
}

bool TextReader::take_value(Value& out, bool tree) {
    Impl& m = *impl_;
    if (m.pending) {
        m.pending = false;
        switch (cur_type_) {
            case Value::Type::Null:
                out = Value();
                break;
            case Value::Type::Bool:
                out = Value(cur_b_);
                break;
            case Value::Type::UInt:
                out = Value::from_u64(cur_u_);
                break;
            case Value::Type::Int:
                out = Value::from_i64(cur_i_);
                break;
            case Value::Type::Float:
                out = Value(cur_f_);
                break;
            default:
                out = Value(std::string(cur_s_));
                break;
        }
        return true;
    }
    if (m.need_colon && !pass_colon(*this, m)) return false;
    detail::Lexer& lx = m.lx;
    Error err;
    if (!detail::parse_value(lx, out, tree, err)) return fail(std::move(err));
    return true;
}

bool TextReader::take_raw(RawValue& out) {
    Impl& m = *impl_;
    detail::Lexer& lx = m.lx;
    const char* start;
    if (m.pending) {
        m.pending = false;
        start = m.pending_start;
    } else {
        if (m.need_colon && !pass_colon(*this, m)) return false;
        lx.skip_ws();
        start = lx.p;
        Error err;
        if (!lx.skip_value(err)) return fail(std::move(err));
    }
    const std::string_view text(start, static_cast<std::size_t>(lx.p - start));
    out = m.owner ? RawValue(m.owner, text) : RawValue(std::string(text));
    return true;
}

void TextReader::share_input(std::shared_ptr<const void> owner) {
    impl_->owner = std::move(owner);
}

void TextReader::after_error_in(bool object) {
    if (error_->has_position() || flavour_ != Flavour::Json) return;
    Impl& m = *impl_;
    int c = m.lx.skip_ws();
    if (c == (object ? '}' : ']')) ++m.lx.p;
    locate(*error_);
}

Error TextReader::syntax_error(std::string message, bool peek) const {
    return peek ? impl_->lx.peek_error(std::move(message)) : impl_->lx.error(std::move(message));
}

bool TextReader::end_single_member_object() {
    Impl& m = *impl_;
    int c = m.lx.skip_ws();
    if (c == '}') {
        close_container(m);
        return true;
    }
    return fail(m.lx.error(c == -1 ? detail::kEofObject : detail::kExpectedValue));
}

}  // namespace velmora::json
