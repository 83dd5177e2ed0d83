#pragma once

// Conversions between the stored forms and the store's values. `to_store` reads a stored form
// (current or legacy) into the store value; `to_persisted` makes the stored form of a store
// value. None fails. Two kinds of values log a warning:
//  - a legacy custom layout source that has pixel values instead of ratios, or neither;
//  - a NaN or an infinity in a store number that a stored form requires: it is written as 0.0
//    (naming the form and the field), because the reader refuses null there and the project
//    could never load again. Optional numbers stay null.

#include "velmora/store/model/project.hpp"
#include "velmora/store/model/settings.hpp"
#include "velmora/store/model/values.hpp"
#include "velmora/store_persistence/model/persisted.hpp"

namespace velmora::store_persistence {

store::SourceKind to_store(const PersistedSourceKind& v);
PersistedSourceKind to_persisted(const store::SourceKind& v);

store::SourceConfiguration to_store(const PersistedSourceConfiguration& v);
PersistedSourceConfiguration to_persisted(const store::SourceConfiguration& v);

store::MediaTrack to_store(PersistedMediaTrack v);
PersistedMediaTrack to_persisted(store::MediaTrack v);

store::MediaStatus to_store(const PersistedMediaStatus& v);
PersistedMediaStatus to_persisted(const store::MediaStatus& v);

store::TranscriptionStatus to_store(PersistedTranscriptionStatus&& v);
PersistedTranscriptionStatus to_persisted(const store::TranscriptionStatus& v);

store::RenderTarget to_store(const PersistedRenderTarget& v);
PersistedRenderTarget to_persisted(const store::RenderTarget& v);

store::BackgroundKind to_store(const PersistedBackgroundKind& v);
PersistedBackgroundKind to_persisted(const store::BackgroundKind& v);
store::ProjectBackground to_store(const PersistedProjectBackground& v);
PersistedProjectBackground to_persisted(const store::ProjectBackground& v);

store::LatestProjectSourceConfig to_store(const PersistedLatestProjectSourceConfig& v);
PersistedLatestProjectSourceConfig to_persisted(const store::LatestProjectSourceConfig& v);

store::LayoutKind to_store(const PersistedLayoutKind& v);
PersistedLayoutKind to_persisted(const store::LayoutKind& v);
store::CustomLayoutSource to_store(const PersistedCustomLayoutSource& v);
PersistedCustomLayoutSource to_persisted(const store::CustomLayoutSource& v);

// Older layouts (load only): the legacy layout table and the legacy custom-source rules.
store::LayoutKind to_store(const LegacyPersistedLayoutKind& v);
store::CustomLayoutSource to_store(const LegacyPersistedCustomLayoutSource& v);

// A `Layout` loads from `layout_kind_v2` when present, else from the legacy `layout_kind`; it
// saves into `layout_kind_v2` with `layout_kind` absent.
store::SceneTimelineSegmentKind to_store(const PersistedSceneTimelineSegmentKind& v);
PersistedSceneTimelineSegmentKind to_persisted(const store::SceneTimelineSegmentKind& v);

store::PlaybackQuality to_store(PersistedPlaybackQuality v);
PersistedPlaybackQuality to_persisted(store::PlaybackQuality v);
store::CountdownSound to_store(PersistedCountdownSound v);
PersistedCountdownSound to_persisted(store::CountdownSound v);
// `FFmpeg`, `Native` and `Hardware` load as `Hardware`.
store::VideoEncoderKind to_store(PersistedVideoEncoderKind v);
PersistedVideoEncoderKind to_persisted(store::VideoEncoderKind v);

}  // namespace velmora::store_persistence
