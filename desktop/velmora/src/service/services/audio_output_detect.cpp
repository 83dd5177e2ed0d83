#include "service/services/audio_output_detect.hpp"

#include <optional>

#include "velmora/log/log.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::service {

namespace {

constexpr std::string_view kTarget = "velmora::service::services::audio_output_detect";

using DeviceList = std::vector<store::AudioOutputDevice>;

// Sends the list when it differs from the last one sent (always when none was sent yet).
runtime::Task<Status> publish(DeviceList list, std::optional<DeviceList>& last,
                              const MessageSink<store::AudioOutputDetectServiceMessage>& send) {
    if (last && *last == list) co_return ok();
    store::AudioOutputDeviceList copy;
    copy.value = list;
    auto message =
        store::AudioOutputDetectServiceMessage::make_output_devices_updated(std::move(copy));
    Status sent = co_await send(std::move(message));
    if (!sent.ok()) co_return sent;
    last = std::move(list);
    co_return ok();
}

}  // namespace

runtime::Task<Status> run_audio_output_detect_service(
    runtime::Receiver<store::AudioOutputDetectMainMessage> messages,
    MessageSink<store::AudioOutputDetectServiceMessage> send, runtime::CancellationToken cancelled,
    runtime::Clock& clock, AudioOutputLister list) {
    log::info(kTarget, "Initializing audio output device detection...");
    log::info(kTarget, "Loading connected output devices...");
    std::optional<DeviceList> last;
    auto first = list();
    if (!first.ok()) co_return std::move(first).error();
    DeviceList initial = std::move(*first);
    Status sent = co_await publish(std::move(initial), last, send);
    if (!sent.ok()) co_return sent;

    runtime::Interval rescans(kAudioOutputRescanPeriod, clock);
    for (;;) {
        auto next = co_await runtime::select(cancelled.on_cancelled(), rescans.on_tick(),
                                             messages.on_recv());
        if (next.index() == 0) {
            log::debug(kTarget, "Audio output detect handler cancelled");
            co_return ok();
        }
        if (next.index() == 1) {
            log::debug(kTarget, "Periodic rescan of output devices");
        } else if (!std::get<2>(next)) {
            log::debug(kTarget, "Audio output detect message channel closed");
            co_return ok();
        } else {
            log::info(kTarget, "Explicit rescan of output devices requested");
        }
        auto devices = list();
        if (!devices.ok()) {
            log::error(kTarget, "Failed to rescan output devices: {}", devices.error().message());
            continue;
        }
        DeviceList found = std::move(*devices);
        sent = co_await publish(std::move(found), last, send);
        if (!sent.ok()) co_return sent;
    }
}

}  // namespace velmora::service
