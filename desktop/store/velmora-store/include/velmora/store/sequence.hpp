#pragma once
// Order keys of scenes and project sources. A new position is a key that sorts between the keys
// of its two neighbours (byte order), so placing one item never renumbers the others. Generated
// keys use the 93 characters "!" to "}", end in three random characters, and treat "!" and "~"
// as the implicit bounds of a missing previous and following neighbour.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/store/model/scene.hpp"
#include "velmora/store/model/values.hpp"

namespace velmora::store {

// The source of the random tail: a 64-bit generator whose output is mapped onto the 93 key
// characters by rejection sampling, so every character is equally likely.
class KeyGenerator {
public:
    explicit KeyGenerator(std::uint64_t seed) : engine_(seed) {}
    // One character from "!" to "}".
    char next_char();

private:
    std::mt19937_64 engine_;
};

// This thread's generator, seeded once from getrandom.
KeyGenerator& thread_key_generator();

// The deterministic part of a key between two neighbours (absent: "!" below, "~" above). The
// bytes of neighbours made elsewhere may give a text that is not valid UTF-8.
std::string midpoint_key(std::optional<std::string_view> previous,
                         std::optional<std::string_view> following);

// `midpoint_key` of the neighbours and three random characters; "Invalid UTF-8 sequence" when
// neighbours outside the key alphabet leave a midpoint that is no valid text.
Result<LSeq> between(const std::optional<LSeq>& previous, const std::optional<LSeq>& following,
                     KeyGenerator& generator);
Result<LSeq> between(const std::optional<LSeq>& previous, const std::optional<LSeq>& following);

// The first key of a sequence: "O" and three random characters.
LSeq first_key(KeyGenerator& generator);
LSeq first_key();

// Moves the key on to one after it (no following neighbour) and gives a copy of the new key;
// used to hand out keys in increasing order.
Result<LSeq> advance(LSeq& key, KeyGenerator& generator);
Result<LSeq> advance(LSeq& key);

// The same two operations under the names the project code uses for a sequence of keys.
inline LSeq initial_lseq() {
    return first_key();
}
inline Result<LSeq> next_lseq(LSeq& last) {
    return advance(last);
}

// The scene before, the scene itself and the scene after it in key order; all null when no
// scene has the id, the first or last null at either end.
struct SceneNeighbours {
    const Scene* previous = nullptr;
    const Scene* scene = nullptr;
    const Scene* following = nullptr;
};
SceneNeighbours scene_neighbours(const model::IdMap<Scene>& scenes, std::string_view scene_id);

// The key of a scene placed right after `after` (when given) or right before `before`; the
// first key in a project without scenes. An unknown `after` (whatever `before` says), an unknown
// `before`, or neither in a project with scenes: the items are logged and the error is "Unable
// to generate lseq for sequence".
Result<LSeq> scene_key_for_insertion(const model::IdMap<Scene>& scenes,
                                     const std::optional<std::string>& after,
                                     const std::optional<std::string>& before,
                                     KeyGenerator& generator);
Result<LSeq> scene_key_for_insertion(const model::IdMap<Scene>& scenes,
                                     const std::optional<std::string>& after,
                                     const std::optional<std::string>& before);

}  // namespace velmora::store
