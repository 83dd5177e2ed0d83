#include "process/main/runtime/actors/source_preview/source_preview_actor.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <variant>

#include "process/main/runtime/actors/command/app_actors.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::source_preview_actor {

using runtime::Task;

void apply_register(SourcePreviews& previews, const Register& request) {
    const PreviewRegistration registration{request.window_id, request.tag};
    for (const store::SourceSpec& spec : request.sources) {
        SourcePreviewEntry& entry = previews[spec.source];
        entry.spec = spec;
        entry.registrations.insert(registration);
    }
}

void apply_unregister(SourcePreviews& previews, const Unregister& request) {
    const PreviewRegistration registration{request.window_id, request.tag};
    for (const std::string& source : request.sources) {
        auto it = previews.find(source);
        if (it == previews.end()) continue;
        it->second.registrations.erase(registration);
        if (it->second.registrations.empty()) previews.erase(it);
    }
}

std::vector<Unregister> window_withdrawals(const SourcePreviews& previews,
                                           window::WindowId window_id) {
    std::vector<Unregister> out;
    for (const auto& [source, entry] : previews) {
        for (const PreviewRegistration& registration : entry.registrations) {
            if (registration.window_id != window_id) continue;
            Unregister withdrawal{registration.tag, registration.window_id, {}};
            for (const auto& [other, other_entry] : previews) {
                if (other_entry.registrations.contains(registration))
                    withdrawal.sources.push_back(other);
            }
            out.push_back(std::move(withdrawal));
        }
    }
    return out;
}

FramebufferUpdate registry_framebuffer_update(
    std::shared_ptr<framebuffer::FramebufferRegistry> registry) {
    return [registry = std::move(registry)](std::vector<framebuffer::FramebufferFrame> frames) {
        if (registry) framebuffer::update_framebuffer(*registry, std::move(frames));
        return Status{};
    };
}

namespace {

struct SourcePreviewState {
    SourcePreviewLinks links;
    SourcePreviews previews;
    // Requests taken out of the channel ahead of their turn and the withdrawals of closed
    // windows, served before the channel. Unbounded, so a closing window never waits on the
    // channel that only this actor drains.
    std::deque<SourcePreviewRequest> queued;
};

// Tells the local capture actor the union of what is previewed (or that nothing is).
Task<void> synchronise(SourcePreviewState& state) {
    std::vector<store::SourceSpec> specs;
    specs.reserve(state.previews.size());
    for (const auto& [source, entry] : state.previews) specs.push_back(entry.spec);
    Status told;
    if (specs.empty()) {
        auto stopping = state.links.local_capture.stop_preview();
        told = co_await std::move(stopping);
    } else {
        auto starting = state.links.local_capture.start_preview(std::move(specs));
        told = co_await std::move(starting);
    }
    if (!told.ok())
        log::error(kLogTarget, "Failed to handle source preview actor request: {}",
                   told.error().chain_text());
}

Task<void> handle_request(SourcePreviewState& state, SourcePreviewRequest request) {
    if (const auto* reg = std::get_if<Register>(&request))
        apply_register(state.previews, *reg);
    else
        apply_unregister(state.previews, std::get<Unregister>(request));
    auto synchronising = synchronise(state);
    co_await std::move(synchronising);
}

Task<void> handle_audio(SourcePreviewState& state, const local_capture_actor::AudioSampleEvent& e) {
    auto it = state.previews.find(e.source);
    if (it == state.previews.end()) co_return;
    const float peak = e.sample ? e.sample->peak() : 0.0f;
    // A copy: the set may not change while we wait, but the map is ours alone anyway.
    const std::set<PreviewRegistration> registrations = it->second.registrations;
    for (const PreviewRegistration& registration : registrations) {
        auto sending = state.links.window.send_audio_stats(registration.window_id, e.source, peak);
        Status sent = co_await std::move(sending);
        if (!sent.ok()) {
            log::error(kLogTarget, "Failed to handle local capture preview actor packet: {}",
                       sent.error().chain_text());
            co_return;
        }
    }
}

Task<void> handle_capture_event(
    SourcePreviewState& state,
    runtime::BroadcastResult<local_capture_actor::LocalCaptureEvent> event, bool& capture_open) {
    if (std::holds_alternative<runtime::Closed>(event)) {
        // A closed broadcast would answer every later wait at once: stop listening to it.
        log::warn(kLogTarget, "Local capture preview actor packet channel closed");
        capture_open = false;
        co_return;
    }
    if (const auto* lagged = std::get_if<runtime::Lagged>(&event)) {
        log::warn(kLogTarget, "Local capture preview actor packet channel lagged by {} packets",
                  lagged->count);
        co_return;
    }
    auto& value = std::get<local_capture_actor::LocalCaptureEvent>(event);
    if (auto* video = std::get_if<local_capture_actor::VideoSampleEvent>(&value)) {
        if (!state.previews.contains(video->source)) co_return;
        std::vector<framebuffer::FramebufferFrame> frames;
        frames.push_back({video->source, std::move(video->sample)});
        Status updated = state.links.update_framebuffer
                             ? state.links.update_framebuffer(std::move(frames))
                             : Status{};
        if (!updated.ok())
            log::error(kLogTarget,
                       "Failed to update framebuffer data from source preview actor: {}",
                       updated.error().chain_text());
    } else if (auto* audio = std::get_if<local_capture_actor::AudioSampleEvent>(&value)) {
        auto handling = handle_audio(state, *audio);
        co_await std::move(handling);
    }
}

// The withdrawals come after every request already waiting: those are taken out of the channel
// first, in order.
void queue_window_withdrawals(SourcePreviewState& state,
                              runtime::Receiver<SourcePreviewRequest>& requests,
                              window::WindowId window_id) {
    std::vector<Unregister> withdrawals = window_withdrawals(state.previews, window_id);
    if (withdrawals.empty()) return;
    while (auto waiting = requests.try_recv()) state.queued.push_back(std::move(*waiting));
    for (Unregister& withdrawal : withdrawals) state.queued.push_back(std::move(withdrawal));
}

// Returns false when the actor ends.
bool handle_window_event(SourcePreviewState& state,
                         runtime::Receiver<SourcePreviewRequest>& requests,
                         runtime::BroadcastResult<window_actor::WindowEvent> event) {
    if (std::holds_alternative<runtime::Closed>(event)) return false;
    if (std::holds_alternative<runtime::Lagged>(event)) {
        log::warn(kLogTarget, "Window event channel lagged");
        return true;
    }
    const auto& value = std::get<window_actor::WindowEvent>(event);
    if (const auto* closed = std::get_if<window_actor::WindowClosed>(&value))
        queue_window_withdrawals(state, requests, closed->window_id);
    return true;
}

Task<void> run_source_preview_actor(
    SourcePreviewLinks links,
    runtime::BroadcastReceiver<local_capture_actor::LocalCaptureEvent> capture,
    runtime::BroadcastReceiver<window_actor::WindowEvent> windows,
    runtime::Receiver<SourcePreviewRequest> requests) {
    SourcePreviewState state{std::move(links), {}, {}};
    bool capture_open = true;
    for (;;) {
        if (!state.queued.empty()) {
            SourcePreviewRequest next = std::move(state.queued.front());
            state.queued.pop_front();
            auto handling = handle_request(state, std::move(next));
            co_await std::move(handling);
            continue;
        }
        std::optional<SourcePreviewRequest> request;
        if (capture_open) {
            auto next =
                co_await runtime::select(requests.on_recv(), capture.on_recv(), windows.on_recv());
            if (next.index() == 1) {
                auto handling =
                    handle_capture_event(state, std::move(std::get<1>(next)), capture_open);
                co_await std::move(handling);
                continue;
            }
            if (next.index() == 2) {
                if (!handle_window_event(state, requests, std::move(std::get<2>(next)))) co_return;
                continue;
            }
            request = std::move(std::get<0>(next));
        } else {
            auto next = co_await runtime::select(requests.on_recv(), windows.on_recv());
            if (next.index() == 1) {
                if (!handle_window_event(state, requests, std::move(std::get<1>(next)))) co_return;
                continue;
            }
            request = std::move(std::get<0>(next));
        }
        if (!request) {
            log::debug(kLogTarget, "Source preview actor request channel closed");
            co_return;
        }
        auto handling = handle_request(state, std::move(*request));
        co_await std::move(handling);
    }
}

}  // namespace

SourcePreviewActorHandle create_source_preview_actor(runtime::Executor executor,
                                                     main_runtime::CommandSender commands,
                                                     SourcePreviewLinks links) {
    // Subscribed before the constructor returns, so that no event published after it is missed.
    auto capture = links.local_capture.subscribe();
    auto windows = links.window.subscribe_window_events();
    // The actor keeps only the request sides: holding the broadcasts would keep them open, and
    // the window broadcast's end is this actor's end.
    links.window = window_actor::WindowActorHandle(links.window.request_sender());
    links.local_capture =
        local_capture_actor::LocalCaptureActorHandle(links.local_capture.request_sender());
    return command_actor::create_source_preview_actor(
        executor, std::move(commands),
        [links = std::move(links), capture = std::move(capture), windows = std::move(windows)](
            runtime::Sender<SourcePreviewRequest> own,
            runtime::Receiver<SourcePreviewRequest> requests) mutable {
            // Withdrawals are queued inside the actor, so it needs no sender of its own channel:
            // it ends once the command actor's handles are gone.
            own = {};
            return run_source_preview_actor(std::move(links), std::move(capture),
                                            std::move(windows), std::move(requests));
        });
}

}  // namespace velmora::source_preview_actor
