// Task messages cross between the main process and the task workers as JSON: any text reads
// as a worker message, a request or a tagged payload of each family, or is refused; never a
// crash. What reads writes again, and what is written reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/task/payload.hpp"
#include "velmora/task/protocol.hpp"
#include "velmora/task/request.hpp"

using namespace velmora;
using namespace velmora::task;

namespace {

// Written, read and written again: the two texts are equal.
template <typename Value, typename Write, typename Read>
void round_trip(const Value& value, Write write_text, Read read_text) {
    auto text = write_text(value);
    if (!text.ok()) return;  // a value that cannot be written is refused when sent
    auto back = read_text(*text);
    if (!back.ok()) __builtin_trap();
    auto again = write_text(*back);
    if (!again.ok() || *again != *text) __builtin_trap();
}

// The same for a payload in its tagged form.
template <typename Ptr>
void payload_round_trip(const Ptr& payload, Result<Ptr> (*from_text)(std::string_view)) {
    auto text = tagged_payload_text(*payload);
    if (!text.ok()) return;
    auto back = from_text(*text);
    if (!back.ok()) __builtin_trap();
    auto again = tagged_payload_text(**back);
    if (!again.ok() || *again != *text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto m = main_message_from_text(text); m.ok())
        round_trip(*m, main_message_text, main_message_from_text);
    if (auto m = service_message_from_text(text); m.ok())
        round_trip(*m, service_message_text, service_message_from_text);
    if (auto r = request_from_text(text); r.ok()) {
        round_trip(
            *r, [](const TaskRequestPtr& p) { return request_to_text(*p); }, request_from_text);
        (void)format_request(**r);
    }
    if (auto a = args_from_text(text); a.ok()) payload_round_trip(*a, args_from_text);
    if (auto r = result_from_text(text); r.ok()) payload_round_trip(*r, result_from_text);
    if (auto u = update_from_text(text); u.ok()) payload_round_trip(*u, update_from_text);
    return 0;
}
