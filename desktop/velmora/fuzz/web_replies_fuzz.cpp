// The web service's replies are outside input: any body reads as the reply it should be or is
// refused, never a crash; what reads writes again and reads back equal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/app/model/api.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"

using namespace velmora;

namespace {

template <typename T>
void reply(std::string_view body) {
    T value{};
    json::Error error;
    if (!json::read_text(body, value, error)) return;
    std::string text;
    json::Writer w(text, json::Writer::Style::Compact);
    write(w, value);
    T back{};
    if (!json::read_text(text, back, error) || !(back == value)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    reply<app::UserMeResponse>(body);
    reply<app::FeedbackReportResponse>(body);
    reply<app::VersionInfo>(body);
    return 0;
}
