#pragma once

// The transcribe_media task: the media's audio decoded to mono 16 kHz floats, the speech
// transcriber run over it on a blocking worker, its progress forwarded as task updates, and a
// cancellation turned into the transcriber's abort.

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "velmora/base/result.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store/model/values.hpp"
#include "velmora/task/executor.hpp"
#include "velmora/transcribe/transcriber.hpp"

namespace velmora::tasks {

// Pulls the decoder's audio into the caller's buffer. Audio items without values are passed
// over: only the end of the media (or an error) ends the source.
class TranscriptionAudioReader : public transcribe::SampleSource {
public:
    explicit TranscriptionAudioReader(std::unique_ptr<decode::Decoder> decoder)
        : decoder_(std::move(decoder)) {}
    Result<std::size_t> read(std::span<float> buffer) override;

private:
    friend Result<std::size_t> read_transcription_audio(TranscriptionAudioReader& reader,
                                                        std::span<float> buffer);
    std::unique_ptr<decode::Decoder> decoder_;
    std::deque<float> ring_;
};

Result<std::size_t> read_transcription_audio(TranscriptionAudioReader& reader,
                                             std::span<float> buffer);

// The decoder options of the task: audio only, mono, 16000 Hz.
decode::DecoderOptions transcription_decoder_options(const std::string& media_path);

// Collects all of the reader's samples, then transcribes them; absent callbacks count as no
// progress and "go on".
Result<std::vector<store::TranscriptionSegment>> transcribe_audio_stream(
    transcribe::Transcriber& transcriber, TranscriptionAudioReader& reader,
    transcribe::ProgressCallback progress, transcribe::AbortCallback abort);

// The blocking job: decoder, transcriber, transcription. A failure is logged at error level as
// the step's message ("Failed to create decoder", "Failed to create transcriber", "Failed to
// process"), ": " and the error, and returned.
Result<store::Transcription> transcribe_media_job(std::string media_path,
                                                  std::string whisper_model_path,
                                                  std::string silero_vad_model_path,
                                                  runtime::BroadcastSender<float> progress,
                                                  std::shared_ptr<std::atomic<bool>> abort);

// The executor: a failed job ends the task `Cancelled` when the request is cancelled by then,
// otherwise `Other` "task <n> panicked" (the job's text stays in the log).
runtime::Task<task::ExecutorOutcome<task::TranscribeMediaTaskResult>> execute_transcribe_media_task(
    const task::TranscribeMediaTaskArgs& args, task::TaskContextPtr context);

}  // namespace velmora::tasks
