#include "velmora/base/sign_in_token.hpp"

#include "velmora/base/url.hpp"

namespace velmora {

namespace {

constexpr std::string_view kMarker = "/authorize/";

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// URL parsers drop tabs and line breaks wherever they stand in a link, so they neither break
// the marker nor end the token.
bool dropped(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// Where the marker that begins at `i` ends (tabs and line breaks inside it passed over), or
// npos.
std::size_t marker_end(std::string_view text, std::size_t i) {
    std::size_t k = 0;
    while (k < kMarker.size()) {
        if (i >= text.size()) return std::string_view::npos;
        if (k > 0 && dropped(text[i])) {
            ++i;
            continue;
        }
        if (lower(text[i]) != kMarker[k]) return std::string_view::npos;
        ++i;
        ++k;
    }
    return i;
}

bool ends_token(char c) {
    switch (c) {
        case '/':
        case '?':
        case '#':
        case '"':
        case '\'':
        case ' ':
            return true;
        default:
            return false;
    }
}

// A segment that a URL parser resolves away ("." and "..", their dots also written "%2e", in any
// case): the token a parser reads may then be a later segment.
bool dot_segment(std::string_view segment) {
    std::string kept;
    for (char c : segment)
        if (!dropped(c)) kept.push_back(lower(c));
    return kept == "." || kept == "%2e" || kept == ".." || kept == ".%2e" || kept == "%2e." ||
           kept == "%2e%2e";
}

// The end of the segment that begins at `i`.
std::size_t segment_end(std::string_view text, std::size_t i) {
    while (i < text.size() && !ends_token(text[i])) ++i;
    return i;
}

// Whether a URL parser, reading `masked`, still finds a segment after "authorize" that is not
// the mask.
bool parser_finds_a_token(std::string_view masked) {
    auto url = parse_url(masked);
    if (!url.ok()) return false;
    const std::string path = url->path_text();
    std::string previous;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string segment = path.substr(i, end - i);
        for (char& c : segment) c = lower(c);
        if (previous == "authorize" && segment != "%3credacted%3e") return true;
        previous = std::move(segment);
        i = end + 1;
    }
    return false;
}

std::string mask_segments(std::string_view text);

}  // namespace

std::string mask_sign_in_token(std::string_view text) {
    std::string out = mask_segments(text);
    if (!parser_finds_a_token(out)) return out;
    // A link built so that a parser resolves some other segment into the token's place: keep
    // nothing after the first marker.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t end = marker_end(text, i);
        if (end != std::string_view::npos)
            return std::string(text.substr(0, end)) + std::string(kMaskedToken);
    }
    return out;
}

namespace {

std::string mask_segments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = marker_end(text, i);
        if (end == std::string_view::npos) {
            out.push_back(text[i++]);
            continue;
        }
        out.append(text.substr(i, end - i));
        i = end;
        // The segment after the marker, and on through dot segments and the segments beside
        // them, which a parser may resolve into the token's place.
        for (;;) {
            const std::size_t begin = i;
            i = segment_end(text, i);
            out.append(kMaskedToken);
            // A quote or a space ends the token in a log line, but a URL parser keeps it in the
            // segment, which dot segments after it may resolve away.
            std::size_t end_of_segment = i;
            while (end_of_segment < text.size() && text[end_of_segment] != '/' &&
                   text[end_of_segment] != '?' && text[end_of_segment] != '#')
                ++end_of_segment;
            if (end_of_segment == text.size() || text[end_of_segment] != '/') break;
            const bool dot = dot_segment(text.substr(begin, end_of_segment - begin));
            const std::size_t next_end = segment_end(text, end_of_segment + 1);
            if (!dot &&
                !dot_segment(text.substr(end_of_segment + 1, next_end - end_of_segment - 1)))
                break;
            // A marker again: the outer loop masks its token.
            if (marker_end(text, end_of_segment) != std::string_view::npos) break;
            out.append(text.substr(i, end_of_segment - i));
            i = end_of_segment;
            out.push_back(text[i++]);
        }
    }
    return out;
}

}  // namespace

}  // namespace velmora
