// The RIFF reader of the countdown clips.

#include "process/main/runtime/actors/sound_effect/clips.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace velmora::sound_effect_actor {

std::span<const std::uint8_t> countdown_clip(store::CountdownSound sound) {
    return sound == store::CountdownSound::Beep ? countdown_beep_wav() : countdown_sticks_wav();
}

namespace {

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
bool tag_is(const std::uint8_t* p, std::string_view tag) {
    return std::memcmp(p, tag.data(), 4) == 0;
}

struct Format {
    std::uint16_t code = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 0;
};

}  // namespace

Result<WavClip> read_wav(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || !tag_is(bytes.data(), "RIFF") || !tag_is(bytes.data() + 8, "WAVE"))
        return Err("not a RIFF WAVE file");
    // The RIFF size may overstate what is there; never read past the buffer.
    const std::size_t end =
        std::min<std::size_t>(bytes.size(), 8 + std::size_t{u32(bytes.data() + 4)});
    std::optional<Format> format;
    std::optional<std::span<const std::uint8_t>> data;
    for (std::size_t at = 12; at + 8 <= end;) {
        const std::uint8_t* header = bytes.data() + at;
        const std::size_t size = u32(header + 4);
        if (size > end - at - 8) return Err("chunk runs past the end of the file");
        const std::uint8_t* body = header + 8;
        if (tag_is(header, "fmt ")) {
            if (size < 16) return Err("format chunk too short");
            format =
                Format{u16(body), u16(body + 2), u32(body + 4), u16(body + 12), u16(body + 14)};
        } else if (tag_is(header, "data")) {
            data = std::span<const std::uint8_t>(body, size);
        }
        at += 8 + size + (size & 1);
    }
    if (!format) return Err("no format chunk");
    if (!data) return Err("no data chunk");
    if (format->channels == 0 || format->rate == 0) return Err("no channels or no sample rate");
    const bool is_float = format->code == 3 && format->bits == 32;
    const bool is_int16 = format->code == 1 && format->bits == 16;
    if (!is_float && !is_int16) {
        return Err("unsupported sample format " + std::to_string(format->code) + " with " +
                   std::to_string(format->bits) + " bits");
    }
    const std::size_t width = is_float ? 4 : 2;
    if (format->block_align != width * format->channels) return Err("inconsistent block align");
    WavClip clip;
    clip.channels = format->channels;
    clip.sample_rate = format->rate;
    const std::size_t frames = data->size() / format->block_align;
    clip.samples.reserve(frames * format->channels);
    for (std::size_t i = 0; i < frames * format->channels; ++i) {
        const std::uint8_t* p = data->data() + i * width;
        if (is_float) {
            const std::uint32_t bits = u32(p);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            clip.samples.push_back(value);
        } else {
            clip.samples.push_back(static_cast<float>(static_cast<std::int16_t>(u16(p))) /
                                   32768.0f);
        }
    }
    return clip;
}

}  // namespace velmora::sound_effect_actor
