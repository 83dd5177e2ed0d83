#include "tasks/transcribe_media/transcribe_media.hpp"

#include <fmt/format.h>

#include "tasks/builtin.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::tasks {
namespace {

constexpr std::string_view kTarget = "velmora::tasks::transcribe_media";

std::atomic<std::uint64_t> next_job_number{1};

Error job_failure(const char* step, const Error& error) {
    log::error(kTarget, "{}: {}", step, error.chain_text());
    return Error(step, error);
}

}  // namespace

Result<std::size_t> TranscriptionAudioReader::read(std::span<float> buffer) {
    return read_transcription_audio(*this, buffer);
}

Result<std::size_t> read_transcription_audio(TranscriptionAudioReader& reader,
                                             std::span<float> buffer) {
    std::size_t i = 0;
    while (i < buffer.size()) {
        if (reader.ring_.empty()) {
            for (;;) {
                auto item = VELMORA_TRY(reader.decoder_->read());
                if (!item) break;  // the end of the media
                if (item->is_video()) continue;
                const auto data = item->audio()->data();
                const auto values = data->values();
                reader.ring_.insert(reader.ring_.end(), values.begin(), values.end());
                // An audio item without values is not the end of the media.
                if (!reader.ring_.empty()) break;
            }
            if (reader.ring_.empty()) return i;
        }
        const std::size_t n = std::min(buffer.size() - i, reader.ring_.size());
        std::copy_n(reader.ring_.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(i));
        reader.ring_.erase(reader.ring_.begin(),
                           reader.ring_.begin() + static_cast<std::ptrdiff_t>(n));
        i += n;
    }
    return i;
}

decode::DecoderOptions transcription_decoder_options(const std::string& media_path) {
    auto options = decode::default_decoder_options();
    options.path = media_path;
    options.video = decode::default_video_output_options();
    options.streams = decode::DecoderStreams::Audio;
    options.audio.channel_layout = sample::mono_layout();
    options.audio.sample_rate = 16000;
    options.preference = decode::DecoderPreference::Automatic;
    return options;
}

Result<std::vector<store::TranscriptionSegment>> transcribe_audio_stream(
    transcribe::Transcriber& transcriber, TranscriptionAudioReader& reader,
    transcribe::ProgressCallback progress, transcribe::AbortCallback abort) {
    return transcribe::transcribe_source(transcriber, reader, std::move(progress),
                                         std::move(abort));
}

Result<store::Transcription> transcribe_media_job(std::string media_path,
                                                  std::string whisper_model_path,
                                                  std::string silero_vad_model_path,
                                                  runtime::BroadcastSender<float> progress,
                                                  std::shared_ptr<std::atomic<bool>> abort) {
    auto decoder = decode::create_decoder(transcription_decoder_options(media_path));
    if (!decoder.ok()) return job_failure("Failed to create decoder", decoder.error());
    TranscriptionAudioReader reader(std::move(*decoder));
    auto transcriber = transcribe::create_transcriber(whisper_model_path, silero_vad_model_path);
    if (!transcriber.ok()) return job_failure("Failed to create transcriber", transcriber.error());
    // The engine's hooks outlive the run (they stay in process-wide slots until the next run
    // replaces them), so they hold the sender weakly: the job's end closes the channel.
    auto sender = std::make_shared<runtime::BroadcastSender<float>>(std::move(progress));
    auto on_progress =
        std::make_shared<const std::function<void(float)>>([weak = std::weak_ptr(sender)](float p) {
            if (auto s = weak.lock()) (void)s->send(p);
        });
    auto on_abort =
        std::make_shared<const std::function<bool()>>([abort] { return abort->load(); });
    auto segments = transcribe_audio_stream(*transcriber, reader, on_progress, on_abort);
    if (!segments.ok()) return job_failure("Failed to process", segments.error());
    return store::Transcription{std::move(*segments)};
}

runtime::Task<task::ExecutorOutcome<task::TranscribeMediaTaskResult>> execute_transcribe_media_task(
    const task::TranscribeMediaTaskArgs& args, task::TaskContextPtr context) {
    auto channel = runtime::broadcast<float>(128);
    runtime::spawn(
        forward_progress(context, std::move(channel.receiver), transcribe_media_progress()));
    auto abort = std::make_shared<std::atomic<bool>>(false);
    const auto token = context->cancellation_token();
    runtime::spawn(watch_cancellation(token, abort));

    const std::uint64_t number = next_job_number.fetch_add(1);
    auto job = runtime::spawn_blocking([media = args.media_path, whisper = args.whisper_model_path,
                                        vad = args.silero_vad_model_path,
                                        sender = std::move(channel.sender), abort]() mutable {
        return transcribe_media_job(std::move(media), std::move(whisper), std::move(vad),
                                    std::move(sender), abort);
    });
    auto joined = co_await job;
    if (joined.ok() && joined->ok()) co_return task::TranscribeMediaTaskResult{std::move(**joined)};
    if (token.is_cancelled()) co_return task::TaskError::cancelled();
    co_return task::TaskError::other(fmt::format("task {} panicked", number));
}

}  // namespace velmora::tasks
