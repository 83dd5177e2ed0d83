#include "velmora/task/payload.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "velmora/task/blake3.hpp"

namespace velmora::task {

std::string_view family_name(PayloadFamily family) {
    switch (family) {
        case PayloadFamily::Args:
            return "TaskArgs";
        case PayloadFamily::Result:
            return "TaskResult";
        case PayloadFamily::Update:
            return "TaskUpdate";
    }
    return {};
}

std::string_view family_expecting(PayloadFamily family) {
    switch (family) {
        case PayloadFamily::Args:
            return "dyn TaskArgs";
        case PayloadFamily::Result:
            return "dyn TaskResult";
        case PayloadFamily::Update:
            return "dyn TaskUpdate";
    }
    return {};
}

Result<std::string> write_content_text(const TaskPayload& payload) {
    std::string out;
    out.reserve(128);
    json::Writer w(out);
    Status written = payload.write_content(w, false);
    if (!written.ok()) return std::move(written).error();
    return out;
}

Result<std::string> TaskArgs::content_hash() const {
    // Export arguments write several MB of text. A fresh string for each request has the
    // allocator map that memory and fault it in again every time, which costs more than writing
    // and hashing the text; so each thread keeps its buffer for the next request, up to a bound.
    constexpr std::size_t kKeptCapacity = 16u << 20;
    thread_local std::string buffer;
    buffer.clear();
    json::Writer w(buffer);
    Status written = write_content(w, false);
    std::optional<std::string> hash;
    if (written.ok()) hash = blake3_hex(buffer);
    if (buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
    if (!hash) return std::move(written).error();
    return std::move(*hash);
}

namespace {

// Steps over one JSON string of compact text starting at its opening quote; returns the
// position after the closing quote.
std::size_t skip_string(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '"') return i + 1;
        ++i;
    }
    return text.size();
}

// Steps over one compact JSON value starting at `at`.
std::size_t skip_value(std::string_view text, std::size_t at) {
    if (at >= text.size()) return at;
    if (text[at] == '"') return skip_string(text, at);
    if (text[at] != '{' && text[at] != '[') {
        std::size_t i = at;
        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
        return i;
    }
    int depth = 0;
    std::size_t i = at;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            i = skip_string(text, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
        ++i;
    }
    return i;
}

// The key of the member at `at` (its raw text between the quotes; field and variant names
// hold no escapes).
std::string_view member_key(std::string_view text, std::size_t at) {
    std::size_t end = skip_string(text, at);
    return text.substr(at + 1, end - at - 2);
}

// Folds the compact plain form `content` into one object with the tag entry `tag`.
void fold_tagged(std::string& out, std::string_view content, std::string_view tag_entry,
                 bool sorted) {
    if (content == "null" || content == "{}") {
        out.push_back('{');
        out.append(tag_entry);
        out.push_back('}');
        return;
    }
    if (content.front() == '"') {
        // A unit variant: its name as a key, null as the value.
        std::string unit(content);
        unit.append(":null");
        bool tag_first = !sorted || kPayloadTagKey < member_key(content, 0);
        out.push_back('{');
        out.append(tag_first ? tag_entry : unit);
        out.push_back(',');
        out.append(tag_first ? unit : tag_entry);
        out.push_back('}');
        return;
    }
    if (content.front() != '{') {
        out.push_back('{');
        out.append(tag_entry);
        out.append(",\"value\":");
        out.append(content);
        out.push_back('}');
        return;
    }
    // An object: the tag first, or before the first key above it.
    std::size_t insert_at = content.size() - 1;
    if (!sorted) {
        insert_at = 1;
    } else {
        std::size_t i = 1;
        while (i < content.size() && content[i] == '"') {
            if (member_key(content, i) > kPayloadTagKey) {
                insert_at = i;
                break;
            }
            i = skip_value(content, skip_string(content, i) + 1);
            if (i < content.size() && content[i] == ',') ++i;
        }
    }
    out.append(content.substr(0, insert_at));
    bool at_end = insert_at == content.size() - 1;
    if (at_end) out.push_back(',');
    out.append(tag_entry);
    if (!at_end) out.push_back(',');
    out.append(content.substr(insert_at));
}

}  // namespace

Status write_tagged_payload(json::Writer& w, const TaskPayload& payload, bool sorted) {
    std::string content;
    content.reserve(128);
    json::Writer cw(content);
    Status written = payload.write_content(cw, sorted);
    if (!written.ok()) return written;
    std::string tag_entry;
    json::append_string(tag_entry, kPayloadTagKey);
    tag_entry.push_back(':');
    json::append_string(tag_entry, payload.type_tag());
    std::string tagged;
    tagged.reserve(content.size() + tag_entry.size() + 8);
    fold_tagged(tagged, content, tag_entry, sorted);
    w.raw(tagged);
    return {};
}

Result<std::string> tagged_payload_text(const TaskPayload& payload, bool sorted) {
    std::string out;
    json::Writer w(out);
    Status written = write_tagged_payload(w, payload, sorted);
    if (!written.ok()) return std::move(written).error();
    return out;
}

PayloadRegistry PayloadRegistry::build(PayloadFamily family,
                                       std::span<const PayloadRegistration> registrations) {
    PayloadRegistry registry;
    registry.family_ = family;
    for (const auto& reg : registrations) {
        if (reg.family != family) continue;
        auto [it, inserted] = registry.readers_.emplace(reg.name, reg.read);
        if (!inserted) it->second = nullptr;
        registry.names_.push_back(reg.name);
    }
    std::sort(registry.names_.begin(), registry.names_.end());
    return registry;
}

bool PayloadRegistry::read(json::Reader& r, std::unique_ptr<TaskPayload>& out) const {
    const std::string_view expecting = family_expecting(family_);
    json::Value::Type type;
    if (!r.peek(type)) return false;
    if (type != json::Value::Type::Object) return r.invalid_type(expecting);
    json::Value whole;
    if (!r.take_value(whole, false)) return false;
    auto& members = whole.as_object();
    auto tag = std::find_if(members.begin(), members.end(),
                            [](const json::Member& m) { return m.key == kPayloadTagKey; });
    if (tag == members.end()) return r.fail(json::missing_field(kPayloadTagKey));
    if (!tag->value.is_string()) {
        json::ValueReader found(r, std::move(tag->value));
        json::Value::Type found_type;
        if (found.peek(found_type)) found.invalid_type(expecting);
        return false;
    }
    const std::string name = std::move(tag->value.as_string());
    auto entry = readers_.find(name);
    if (entry == readers_.end()) return r.fail(json::unknown_variant(name, names_));
    if (entry->second == nullptr) {
        std::string message = "non-unique tag of ";
        message.append(expecting).append(": ");
        json::append_string(message, name);
        return r.fail(json::custom_error(std::move(message)));
    }
    members.erase(tag);
    json::ValueReader content(r, std::move(whole));
    return entry->second(content, out);
}

const PayloadRegistry& payload_registry(PayloadFamily family) {
    static const std::array<PayloadRegistry, 3> registries = {
        PayloadRegistry::build(PayloadFamily::Args, payload_registrations()),
        PayloadRegistry::build(PayloadFamily::Result, payload_registrations()),
        PayloadRegistry::build(PayloadFamily::Update, payload_registrations()),
    };
    return registries[static_cast<std::size_t>(family)];
}

namespace {

template <typename Ptr, typename Interface>
bool read_family(json::Reader& r, PayloadFamily family, Ptr& out) {
    std::unique_ptr<TaskPayload> payload;
    if (!payload_registry(family).read(r, payload)) return false;
    out = Ptr(static_cast<const Interface*>(payload.release()));
    return true;
}

template <typename Ptr>
Result<Ptr> from_text(std::string_view text, bool (*read)(json::Reader&, Ptr&)) {
    json::TextReader r(text, json::Flavour::Erased);
    Ptr out;
    if (!read(r, out) || !r.finish()) {
        r.locate_error();
        return Err(r.take_error().to_error());
    }
    return out;
}

}  // namespace

bool read_tagged_args(json::Reader& r, TaskArgsPtr& out) {
    return read_family<TaskArgsPtr, TaskArgs>(r, PayloadFamily::Args, out);
}
bool read_tagged_result(json::Reader& r, TaskResultPtr& out) {
    return read_family<TaskResultPtr, TaskResultValue>(r, PayloadFamily::Result, out);
}
bool read_tagged_update(json::Reader& r, TaskUpdatePtr& out) {
    return read_family<TaskUpdatePtr, TaskUpdateValue>(r, PayloadFamily::Update, out);
}

Result<TaskArgsPtr> args_from_text(std::string_view text) {
    return from_text<TaskArgsPtr>(text, read_tagged_args);
}
Result<TaskResultPtr> result_from_text(std::string_view text) {
    return from_text<TaskResultPtr>(text, read_tagged_result);
}
Result<TaskUpdatePtr> update_from_text(std::string_view text) {
    return from_text<TaskUpdatePtr>(text, read_tagged_update);
}

}  // namespace velmora::task
