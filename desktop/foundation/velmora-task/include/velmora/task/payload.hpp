#pragma once

// The three families of task payloads (arguments, results, progress updates), the tagged JSON
// form in which a payload travels without its reader knowing its type ({"type": name, ...its
// content}), and the registries that map a type name back to the reader of that type.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::task {

enum class PayloadFamily : std::uint8_t { Args, Result, Update };

// "TaskArgs", "TaskResult", "TaskUpdate".
std::string_view family_name(PayloadFamily family);
// "dyn TaskArgs", ...: what the tagged reader's errors expect.
std::string_view family_expecting(PayloadFamily family);

inline constexpr std::string_view kPayloadTagKey = "type";

// What every payload offers, whatever its family. Payloads are immutable and shared between
// threads.
class TaskPayload {
public:
    virtual ~TaskPayload() = default;

    virtual PayloadFamily family() const noexcept = 0;
    // The registered type name ("ImportMediaTaskArgs", "DiskStats", ...).
    virtual std::string_view type_tag() const noexcept = 0;
    // Writes the plain form (no type tag): fields in declaration order, or every object's keys
    // in byte order when `sorted`. Fails, writing nothing, when a path is not valid UTF-8.
    virtual Status write_content(json::Writer& w, bool sorted) const = 0;
    // The one-line debug form of the record.
    virtual std::string debug_text() const = 0;

    // The record when the payload is exactly a `T`; null for any other type.
    template <typename T>
    const T* as() const noexcept {
        return concrete_type() == typeid(T) ? static_cast<const T*>(concrete()) : nullptr;
    }

    // The exact type of the record inside, for the test above.
    virtual const std::type_info& concrete_type() const noexcept = 0;

protected:
    virtual const void* concrete() const noexcept = 0;
};

// The arguments of a request.
class TaskArgs : public TaskPayload {
public:
    PayloadFamily family() const noexcept final { return PayloadFamily::Args; }
    // Lowercase hex BLAKE3 of the compact plain form.
    Result<std::string> content_hash() const;
    // The affinity: which requests may share a task worker.
    virtual std::map<std::string, std::string> tags() const = 0;
};

class TaskResultValue : public TaskPayload {
public:
    PayloadFamily family() const noexcept final { return PayloadFamily::Result; }
};

class TaskUpdateValue : public TaskPayload {
public:
    PayloadFamily family() const noexcept final { return PayloadFamily::Update; }
};

using TaskArgsPtr = std::unique_ptr<const TaskArgs>;
using TaskResultPtr = std::shared_ptr<const TaskResultValue>;
using TaskUpdatePtr = std::shared_ptr<const TaskUpdateValue>;

// The compact plain form, as `content_hash` hashes it.
Result<std::string> write_content_text(const TaskPayload& payload);

// The tagged form. Written directly the tag comes first, then the content's entries; `sorted`
// gives what a value tree would (every object's keys in byte order, the tag among them). The
// content beside the tag: a record's fields; nothing for an empty record or a unit; a unit
// variant V as "V": null; any other variant as its one entry; any other value as "value".
Status write_tagged_payload(json::Writer& w, const TaskPayload& payload, bool sorted = false);
Result<std::string> tagged_payload_text(const TaskPayload& payload, bool sorted = false);

// Reads the content (every entry of the tagged object but the tag, in order) into a new object.
using PayloadReader = bool (*)(json::Reader& content, std::unique_ptr<TaskPayload>& out);

struct PayloadRegistration {
    PayloadFamily family;
    std::string_view name;
    PayloadReader read;
};

// Every payload type of the program, registered once: 13 argument, 13 result and 14 update
// types (the extra one is `VoidTaskUpdate`).
std::span<const PayloadRegistration> payload_registrations();

class PayloadRegistry {
public:
    // Keeps the registrations of `family`; a name registered twice becomes ambiguous.
    static PayloadRegistry build(PayloadFamily family,
                                 std::span<const PayloadRegistration> registrations);

    PayloadFamily family() const noexcept { return family_; }
    // Every registered name, repeats included, in ascending byte order.
    const std::vector<std::string_view>& names() const noexcept { return names_; }

    // Reads one tagged payload of the family. Errors: the JSON library's invalid-type error
    // (not an object, or a tag that is no string), its missing-field error for `type`, its
    // unknown-variant error listing every registered name, "non-unique tag of dyn F: \"N\"",
    // or the registered reader's own error.
    bool read(json::Reader& r, std::unique_ptr<TaskPayload>& out) const;

private:
    PayloadFamily family_ = PayloadFamily::Args;
    std::map<std::string_view, PayloadReader> readers_;  // null: ambiguous
    std::vector<std::string_view> names_;
};

// The registry of a family built from `payload_registrations()`, on first use.
const PayloadRegistry& payload_registry(PayloadFamily family);

bool read_tagged_args(json::Reader& r, TaskArgsPtr& out);
bool read_tagged_result(json::Reader& r, TaskResultPtr& out);
bool read_tagged_update(json::Reader& r, TaskUpdatePtr& out);

// Entry points over JSON text (read in the type-erased flavour); the message is the reader's.
Result<TaskArgsPtr> args_from_text(std::string_view text);
Result<TaskResultPtr> result_from_text(std::string_view text);
Result<TaskUpdatePtr> update_from_text(std::string_view text);

}  // namespace velmora::task
