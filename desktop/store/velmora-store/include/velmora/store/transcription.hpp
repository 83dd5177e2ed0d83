#pragma once

// Edits of a media transcript from retyped text: spreading the text over the covered spans by
// their durations, and putting one piece of text in place of the tokens inside a span.

#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/store/model/values.hpp"
#include "velmora/store/ticks.hpp"

namespace velmora::store {

// The words of a text: the pieces between runs of Unicode White_Space characters.
std::vector<std::string_view> whitespace_words(std::string_view text);

// One piece of `text` per duration, words given out by the durations' shares. One duration
// gives the text as it stands. A negative duration counts as 0 (in the total and in its own
// share), so a piece never reads past the last word.
Result<std::vector<std::string>> weighted_split(std::string_view text,
                                                const std::vector<double>& durations);

// The transcript's segments with the tokens inside [from, to] (ticks, both ends included)
// replaced by the words of `text`, all at the place of the first token taken out.
Result<std::vector<TranscriptionSegment>> change_text(std::string text,
                                                      const Transcription& transcription,
                                                      Ticks from, Ticks to);

}  // namespace velmora::store
