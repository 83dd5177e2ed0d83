#include "velmora/audio_filter_noise_cancelling/deepfilternet/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "velmora/base/utf8.hpp"
#include "velmora/log/log.hpp"

namespace velmora::audio_filter_noise_cancelling::deepfilternet {
namespace {

constexpr const char* kTarget = "velmora_audio_filter_noise_cancelling";

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string_view last_component(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Error archive_error(archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return Error(text ? text : fallback);
}

Result<std::string> read_content(archive* a) {
    std::string out;
    char block[65536];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, block, sizeof block);
        if (n < 0) return Err(archive_error(a, "could not read the archive member"));
        if (n == 0) return out;
        out.append(block, static_cast<std::size_t>(n));
    }
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> IniDocument::Section::get(const std::string& key) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->first == key) return it->second;
    return std::nullopt;
}

const IniDocument::Section* IniDocument::section(const std::string& name) const {
    for (const auto& s : sections_)
        if (s.name == name && (&s != &sections_.front() || !name.empty())) return &s;
    return nullptr;
}

std::vector<std::string> IniDocument::section_names() const {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < sections_.size(); ++i) names.push_back(sections_[i].name);
    return names;
}

Result<IniDocument> IniDocument::parse(std::string_view text) {
    IniDocument doc;
    doc.sections_.push_back({"", {}});
    Section* current = &doc.sections_.front();
    std::size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        const auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::size_t lead = raw.find_first_not_of(" \t\r") == std::string_view::npos
                                     ? raw.size()
                                     : raw.find_first_not_of(" \t\r");
        std::string_view line = trim(raw);
        auto fail = [&](std::size_t column, const std::string& what) {
            return Err(fmt::format("line {}, column {}: {}", line_no, column, what));
        };
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            if (close == std::string_view::npos)
                return fail(lead + line.size() + 1, "expected ']' to close the section name");
            const auto rest = trim(line.substr(close + 1));
            if (!rest.empty() && rest.front() != ';' && rest.front() != '#')
                return fail(lead + close + 2, "unexpected text after the section name");
            const std::string name(trim(line.substr(1, close - 1)));
            auto existing = std::find_if(doc.sections_.begin() + 1, doc.sections_.end(),
                                         [&](const Section& s) { return s.name == name; });
            if (existing != doc.sections_.end()) {
                current = &*existing;
            } else {
                doc.sections_.push_back({name, {}});
                current = &doc.sections_.back();
            }
            continue;
        }
        const auto eq = line.find_first_of("=:");
        if (eq == std::string_view::npos) return fail(lead + 1, "expected 'key = value'");
        const std::string key(trim(line.substr(0, eq)));
        if (key.empty()) return fail(lead + 1, "missing key before '='");
        std::string_view value = trim(line.substr(eq + 1));
        std::string parsed;
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            const char quote = value.front();
            const std::size_t value_column = lead + (value.data() - line.data()) + 1;
            std::size_t i = 1;
            bool closed = false;
            for (; i < value.size(); ++i) {
                const char c = value[i];
                if (c == quote) {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    parsed += c;
                    continue;
                }
                if (++i == value.size()) break;
                switch (value[i]) {
                    case 'n':
                        parsed += '\n';
                        break;
                    case 't':
                        parsed += '\t';
                        break;
                    case 'r':
                        parsed += '\r';
                        break;
                    case '0':
                        parsed += '\0';
                        break;
                    case '\\':
                    case '"':
                    case '\'':
                    case ';':
                    case '#':
                    case '=':
                    case ':':
                        parsed += value[i];
                        break;
                    default:
                        return fail(value_column + i - 1,
                                    fmt::format("unknown escape '\\{}'", value[i]));
                }
            }
            if (!closed) return fail(value_column, "unterminated quoted value");
            const auto rest = trim(value.substr(i + 1));
            if (!rest.empty() && rest.front() != ';' && rest.front() != '#')
                return fail(value_column + i + 1, "unexpected text after the quoted value");
        } else {
            // An inline comment starts at ';' or '#' after a blank.
            for (std::size_t i = 0; i < value.size(); ++i) {
                if ((value[i] == ';' || value[i] == '#') && i > 0 &&
                    (value[i - 1] == ' ' || value[i - 1] == '\t')) {
                    value = trim(value.substr(0, i));
                    break;
                }
            }
            parsed = std::string(value);
        }
        current->entries.emplace_back(key, std::move(parsed));
    }
    return doc;
}

Result<std::uint64_t> parse_config_unsigned(const std::string& text) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return Err(fmt::format("invalid digit found in string: {}", quoted(text)));
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return Err(fmt::format("invalid digit found in string: {}", quoted(text)));
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10)
            return Err(fmt::format("number too large to fit in target type: {}", quoted(text)));
        value = value * 10 + d;
    }
    return value;
}

Result<float> parse_config_float(const std::string& text) {
    std::string_view s = text;
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    std::string lower;
    for (char c : body) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool valid = lower == "inf" || lower == "infinity" || lower == "nan";
    if (!valid) {
        std::size_t i = 0, digits = 0;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
        if (i < body.size() && body[i] == '.') {
            ++i;
            while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
                ++i, ++digits;
        }
        valid = digits > 0;
        if (valid && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
            ++i;
            if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
            std::size_t exp_digits = 0;
            while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
                ++i, ++exp_digits;
            valid = exp_digits > 0;
        }
        valid = valid && i == body.size();
    }
    if (!valid) return Err(fmt::format("invalid float literal: {}", quoted(text)));
    return std::strtof(text.c_str(), nullptr);
}

Result<DeepFilterNetModelFiles> read_deepfilternet_model_archive(
    std::span<const std::uint8_t> bytes) {
    std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return Err(Error("Could not extract models from tar file.",
                         archive_error(a.get(), "could not open the archive")));
    DeepFilterNetModelFiles files;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN)
            return Err(Error("Could not open model tar entry.",
                             archive_error(a.get(), "could not read the member header")));
        // Only gzip data is accepted; a plain tar has no gzip header.
        if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
            return Err(Error("Could not open model tar entry.", Error("invalid gzip header")));
        const char* raw_path = archive_entry_pathname(entry);
        if (!raw_path)
            return Err(Error("Could not open model tar entry.",
                             Error("the member's path cannot be decoded")));
        const std::string path = raw_path;
        const std::string_view name = last_component(path);
        if (name == "enc.onnx" || name == "erb_dec.onnx" || name == "df_dec.onnx") {
            auto& field = name == "enc.onnx"       ? files.enc
                          : name == "erb_dec.onnx" ? files.erb_dec
                                                   : files.df_dec;
            const std::string content = VELMORA_TRY(read_content(a.get()));
            field.insert(field.end(), content.begin(), content.end());
        } else if (name == "config.ini") {
            auto content = read_content(a.get());
            if (!content.ok())
                return Err(
                    std::move(content).error().context("Could not load config from tar file."));
            if (!is_valid_utf8(*content))
                return Err(Error("Could not load config from tar file.",
                                 Error("stream did not contain valid UTF-8")));
            auto doc = IniDocument::parse(*content);
            if (!doc.ok())
                return Err(std::move(doc).error().context("Could not load config from tar file."));
            files.config = std::move(*doc);
        } else if (name == "version.txt") {
            auto content = read_content(a.get());
            if (!content.ok() || !is_valid_utf8(*content)) return Err("Could not read version.txt");
            log::debug(kTarget, "Loading model with id: {}", *content);
        } else {
            log::warn(kTarget, "Found non-matching item in model tar file: {}", quoted(path));
        }
    }
    return files;
}

}  // namespace velmora::audio_filter_noise_cancelling::deepfilternet
