#pragma once

// The timing of a take: every sample and cursor event of a recorded source passes through here
// before its encoder. Pauses are taken out of sample times, each source's first sample sets its
// start time, the end of its last sample its end time, and once every source has started the
// start offsets go to the main process. All instants come from the session's clock.

#include <string>

#include "service/services/local_capture/state.hpp"
#include "velmora/base/result.hpp"
#include "velmora/capture/cursor_recording.hpp"
#include "velmora/time/time.hpp"

namespace velmora::service::local_capture {

// Seconds to a span of whole nanoseconds, nearest (ties to even); negative and non-finite
// values are no time at all.
time::Duration duration_from_seconds(double seconds);
double time_seconds(time::Time time);

time::Duration total_paused_duration(const RecordingSession& session);
double total_active_seconds(const RecordingSession& session);

// Pause and resume of the take's clock; a pause while paused or a resume while running changes
// nothing.
void pause_session(RecordingSession& session);
void resume_session(RecordingSession& session);

Status record_video_sample(RecordingSession& session, const std::string& source_id,
                           sample::VideoSamplePtr sample);
Status record_audio_sample(RecordingSession& session, const std::string& source_id,
                           sample::AudioSamplePtr sample);
// The event's time becomes its time since the source's first sample, pauses taken out.
Status record_cursor_event(RecordingSession& session, const std::string& source_id,
                           capture::CursorEvent event);

// Sends each source's start offset once every recorded source has its start time.
void send_media_start_times(RecordingSession& session);

// At stop: the last frame of every video source again, at its capture time plus the time since
// it came, when that lies after the source's end.
Status send_synthetic_last_samples(RecordingSession& session, const FrameCache& cache);

void log_recording_session_metrics(const RecordingSession& session);

}  // namespace velmora::service::local_capture
