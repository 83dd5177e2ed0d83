#pragma once

// The DeepFilterNet model archive (a gzip-compressed tar with enc.onnx, erb_dec.onnx,
// df_dec.onnx, config.ini and version.txt) and its INI configuration.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::audio_filter_noise_cancelling::deepfilternet {

// An INI document: sections in file order (the unnamed one first, for keys before any header),
// each a list of key/value pairs; a later duplicate key wins on lookup.
class IniDocument {
public:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::optional<std::string> get(const std::string& key) const;
    };

    // "line L, column C: ..." errors.
    static Result<IniDocument> parse(std::string_view text);

    const Section* section(const std::string& name) const;
    // Names of the named sections, in order.
    std::vector<std::string> section_names() const;

private:
    std::vector<Section> sections_;
};

struct DeepFilterNetModelFiles {
    IniDocument config;
    std::vector<std::uint8_t> enc;
    std::vector<std::uint8_t> erb_dec;
    std::vector<std::uint8_t> df_dec;
};

Result<DeepFilterNetModelFiles> read_deepfilternet_model_archive(
    std::span<const std::uint8_t> bytes);

// Value forms of the configuration.
Result<std::uint64_t> parse_config_unsigned(const std::string& text);
Result<float> parse_config_float(const std::string& text);

}  // namespace velmora::audio_filter_noise_cancelling::deepfilternet
