// The JSON columns of a project bundle may hold anything (a damaged file, an older version, a
// bundle made by hand): any text reads as the column's stored form or is refused, never a
// crash. What reads converts to the store's value, and that value's stored form, as a save
// writes it, always reads again and saves to the same text. The first byte picks the column.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/store_persistence/json_text.hpp"
#include "velmora/store_persistence/mappings.hpp"

using namespace velmora;
using namespace velmora::store_persistence;

namespace {

// Loaded, saved, loaded and saved again: the two saved texts are equal.
template <typename Persisted>
void column(std::string_view text) {
    auto loaded = from_json<Persisted>(text);
    if (!loaded.ok()) return;
    const std::string saved = to_json(to_persisted(to_store(std::move(*loaded))));
    auto again = from_json<Persisted>(saved);
    if (!again.ok()) __builtin_trap();
    if (to_json(to_persisted(to_store(std::move(*again)))) != saved) __builtin_trap();
}

// A form kept as it is (no conversion): it writes and reads back to the same text.
template <typename T>
void plain(std::string_view text) {
    auto loaded = from_json<T>(text);
    if (!loaded.ok()) return;
    const std::string saved = to_json(*loaded);
    auto again = from_json<T>(saved);
    if (!again.ok() || to_json(*again) != saved) __builtin_trap();
}

// A legacy form: it loads and converts; its store value saves in the current form, which reads.
template <typename Legacy, typename Current>
void legacy(std::string_view text) {
    auto loaded = from_json<Legacy>(text);
    if (!loaded.ok()) return;
    const std::string saved = to_json(to_persisted(to_store(*loaded)));
    if (!from_json<Current>(saved).ok()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 16) {
        case 0:
            column<PersistedMediaTrack>(text);
            break;
        case 1:
            column<PersistedSceneTimelineSegmentKind>(text);
            break;
        case 2:
            column<PersistedMediaStatus>(text);
            break;
        case 3:
            column<PersistedTranscriptionStatus>(text);
            break;
        case 4:
            column<PersistedSourceKind>(text);
            break;
        case 5:
            column<PersistedSourceConfiguration>(text);
            break;
        case 6:
            column<PersistedProjectBackground>(text);
            break;
        case 7:
            column<PersistedRenderTarget>(text);
            break;
        case 8:
            column<PersistedLayoutKind>(text);
            break;
        case 9:
            column<PersistedCustomLayoutSource>(text);
            break;
        case 10:
            legacy<LegacyPersistedLayoutKind, PersistedLayoutKind>(text);
            break;
        case 11:
            legacy<LegacyPersistedCustomLayoutSource, PersistedCustomLayoutSource>(text);
            break;
        case 12:
            column<PersistedLatestProjectSourceConfig>(text);
            break;
        case 13:
            plain<rich_text::RichText>(text);
            break;
        case 14:
            plain<std::vector<PersistedMediaTrack>>(text);
            break;
        case 15:
            plain<std::vector<std::string>>(text);
            break;
    }
    return 0;
}
