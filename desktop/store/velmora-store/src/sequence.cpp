#include "velmora/store/sequence.hpp"

#include <sys/random.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "velmora/base/utf8.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/model.hpp"
#include "velmora/store/ordering.hpp"

namespace velmora::store {

namespace {

constexpr std::string_view kTarget = "velmora_store_core::sequence";
constexpr std::uint64_t kAlphabet = 93;  // "!" (33) to "}" (125)
constexpr char kLowest = '!';
constexpr char kAbove = '~';
constexpr char kMiddle = 'O';

std::uint64_t seed_from_getrandom() {
    std::uint64_t seed = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&seed);
    std::size_t filled = 0;
    while (filled < sizeof seed) {
        const ssize_t n = getrandom(bytes + filled, sizeof seed - filled, 0);
        if (n > 0) filled += std::size_t(n);
    }
    return seed;
}

std::optional<std::string_view> key_text(const std::optional<LSeq>& key) {
    if (!key) return std::nullopt;
    return std::string_view(key->value);
}

std::string debug_of(const std::optional<std::string>& id) {
    std::string out;
    model::DebugOut debug(out);
    model::write_debug(debug, id);
    return out;
}

}  // namespace

char KeyGenerator::next_char() {
    // The draws above the last whole multiple of 93 below 2^64 would favour the low characters.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t kRest = (kMax % kAlphabet + 1) % kAlphabet;  // 2^64 mod 93
    std::uint64_t draw;
    do draw = engine_();
    while (kRest != 0 && draw > kMax - kRest);
    return static_cast<char>(kLowest + draw % kAlphabet);
}

KeyGenerator& thread_key_generator() {
    thread_local KeyGenerator generator(seed_from_getrandom());
    return generator;
}

std::string midpoint_key(std::optional<std::string_view> previous,
                         std::optional<std::string_view> following) {
    std::string p(previous.value_or(std::string_view(&kLowest, 1)));
    std::string n(following.value_or(std::string_view(&kAbove, 1)));
    const std::size_t length = std::max(p.size(), n.size());
    p.resize(length, kLowest);
    n.resize(length, kAbove);
    std::string result;
    result.reserve(length + 1);
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(p[i]);
        const auto b = static_cast<unsigned char>(n[i]);
        if (b <= a) {
            result += static_cast<char>(a);
            continue;
        }
        const unsigned d = b - a;
        result += static_cast<char>(a + d / 2);
        if (d >= 2) return result;
    }
    // No position left room: every byte was copied from the previous key, so go one deeper.
    result += kMiddle;
    return result;
}

Result<LSeq> between(const std::optional<LSeq>& previous, const std::optional<LSeq>& following,
                     KeyGenerator& generator) {
    std::string key = midpoint_key(key_text(previous), key_text(following));
    if (!is_valid_utf8(key)) return Err("Invalid UTF-8 sequence");
    for (int i = 0; i < 3; ++i) key += generator.next_char();
    return LSeq{std::move(key)};
}

Result<LSeq> between(const std::optional<LSeq>& previous, const std::optional<LSeq>& following) {
    return between(previous, following, thread_key_generator());
}

LSeq first_key(KeyGenerator& generator) {
    return std::move(between(std::nullopt, std::nullopt, generator)).value();
}

LSeq first_key() {
    return first_key(thread_key_generator());
}

Result<LSeq> advance(LSeq& key, KeyGenerator& generator) {
    key = TRY(between(key, std::nullopt, generator));
    return key;
}

Result<LSeq> advance(LSeq& key) {
    return advance(key, thread_key_generator());
}

SceneNeighbours scene_neighbours(const model::IdMap<Scene>& scenes, std::string_view scene_id) {
    const std::vector<const Scene*> sorted = sorted_scenes(scenes);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i]->id != scene_id) continue;
        return {i > 0 ? sorted[i - 1] : nullptr, sorted[i],
                i + 1 < sorted.size() ? sorted[i + 1] : nullptr};
    }
    return {};
}

Result<LSeq> scene_key_for_insertion(const model::IdMap<Scene>& scenes,
                                     const std::optional<std::string>& after,
                                     const std::optional<std::string>& before,
                                     KeyGenerator& generator) {
    if (scenes.empty()) return first_key(generator);
    const std::vector<const Scene*> sorted = sorted_scenes(scenes);
    auto position = [&](const std::string& id) {
        return std::find_if(sorted.begin(), sorted.end(),
                            [&](const Scene* s) { return s->id == id; });
    };
    if (after) {
        if (auto it = position(*after); it != sorted.end()) {
            const auto next = std::next(it);
            return between((*it)->seq,
                           next != sorted.end() ? std::optional((*next)->seq) : std::nullopt,
                           generator);
        }
    } else if (before) {
        if (auto it = position(*before); it != sorted.end()) {
            return between(
                it != sorted.begin() ? std::optional((*std::prev(it))->seq) : std::nullopt,
                (*it)->seq, generator);
        }
    }
    log::warn(kTarget, "Unable to generate lseq for sequence, dumping items information:");
    log::warn(kTarget, " Previous ID: {}", debug_of(after));
    log::warn(kTarget, " Following ID: {}", debug_of(before));
    log::warn(kTarget, " Items:");
    for (std::size_t i = 0; i < sorted.size(); ++i)
        log::warn(kTarget, "  - {}: {}", i, sorted[i]->id);
    return Err("Unable to generate lseq for sequence");
}

Result<LSeq> scene_key_for_insertion(const model::IdMap<Scene>& scenes,
                                     const std::optional<std::string>& after,
                                     const std::optional<std::string>& before) {
    return scene_key_for_insertion(scenes, after, before, thread_key_generator());
}

}  // namespace velmora::store
