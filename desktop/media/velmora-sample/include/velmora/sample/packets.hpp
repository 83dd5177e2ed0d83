#pragma once

// Samples across processes: a packet carries a reference to a shared buffer (the normal way)
// or, as a slow fallback, the bytes or values themselves.

#include "velmora/base/result.hpp"
#include "velmora/sample/model/packets.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/shared_pool/consumer.hpp"

namespace velmora::sample {

// Shared when the frame lies in a pool buffer (no pixel copied), else Owned with exact copies
// of the plane bytes.
VideoSamplePacket video_sample_to_packet(const VideoSample& sample);
// Shared when the values lie in a shared buffer, else Owned with a copy of the values.
AudioSamplePacket audio_sample_to_packet(const AudioSample& sample);

// A sample over the packet: a Shared packet's buffer is opened in the consumer pool (its error
// unchanged, "Shared buffer not found" when the pool has no such buffer, "Shared plane out of
// range" when a plane does not lie inside the payload); an Owned packet is used as it is, with
// the warning "Using inefficient owned data deserialization".
Result<VideoSamplePtr> video_sample_from_packet(VideoSamplePacket packet,
                                                shared_pool::ConsumerPool pool);
Result<AudioSamplePtr> audio_sample_from_packet(AudioSamplePacket packet,
                                                shared_pool::ConsumerPool pool);

}  // namespace velmora::sample
