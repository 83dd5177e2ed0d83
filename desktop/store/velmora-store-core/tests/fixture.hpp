#pragma once
// A small reducer for the manager's tests, a store holding project "p", and the helpers that run
// the manager's tasks and collect what the broadcast sent.
//
// What the reducer does, by command kind (any scope unless said otherwise):
//   TeleprompterFontSizeUpdate    one patch: the teleprompter's font size
//   ProjectRenderTargetUpdate     two patches: the font size (the target's width), then the
//                                 render target of project "p" (when it exists)
//   ProjectStorageStatusUpdate    one patch: appends an audio output device
//   ProjectActiveEditPanelUpdate  one patch: clears the audio output devices
//   ProjectTimelineToolUpdate     the font size 1, then a patch the tree refuses
//   Exit                          the error "Refused by the reducer"
//   anything else                 no patch

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "velmora/runtime/runtime.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/patch.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::store::testing {

inline Result<std::vector<GenericPatch>> test_reducer(const Root& root,
                                                      const GenericCommand& command) {
    std::vector<GenericPatch> out;
    auto font_size = [&](double size) {
        auto builder = open_teleprompter_patch(root.teleprompter, TeleprompterScope{});
        builder.patch_set_font_size(size);
        builder.commit_teleprompter_patch(out);
    };
    const CommandKind& kind = command.kind;
    switch (kind.kind()) {
        case CommandKind::Kind::TeleprompterFontSizeUpdate:
            font_size(kind.as_teleprompter_font_size_update().font_size);
            break;
        case CommandKind::Kind::ProjectRenderTargetUpdate: {
            const RenderTarget& target = kind.as_project_render_target_update().target;
            font_size(target.width);
            if (const Project* project = root.projects.get("p")) {
                auto builder = open_project_patch(*project, ProjectScope{project->id});
                builder.patch_set_render_target(target);
                builder.commit_project_patch(out);
            }
            break;
        }
        case CommandKind::Kind::ProjectStorageStatusUpdate: {
            AppPatch p;
            p.audio_output_devices_lappend = {AudioOutputDevice{"d", "Device", false}};
            out.push_back(GenericPatch{p, AppScope{}});
            break;
        }
        case CommandKind::Kind::ProjectActiveEditPanelUpdate: {
            auto builder = open_app_patch(root.app, AppScope{});
            builder.patch_set_audio_output_devices({});
            builder.commit_app_patch(out);
            break;
        }
        case CommandKind::Kind::ProjectTimelineToolUpdate: {
            font_size(1);
            AppPatch refused;
            refused.audio_output_devices_lremove = {
                static_cast<std::uint32_t>(root.app.audio_output_devices.size() + 5)};
            out.push_back(GenericPatch{refused, AppScope{}});
            break;
        }
        case CommandKind::Kind::Exit:
            return Err("Refused by the reducer");
        default:
            break;
    }
    return out;
}

inline Store store_with_project() {
    Store store = initial_store();
    Project project = new_default_project();
    project.id = "p";
    project.name = "Project";
    store.root.projects.insert("p", project);
    return store;
}

inline std::shared_ptr<StoreManager> test_manager(Store store = store_with_project()) {
    return std::make_shared<StoreManager>(test_reducer, std::move(store));
}

inline GenericCommand command(CommandKind kind, std::optional<Scope> scope = std::nullopt,
                              std::optional<std::uint32_t> interaction = std::nullopt,
                              std::optional<std::uint32_t> transaction = std::nullopt) {
    GenericCommand c;
    c.kind = std::move(kind);
    c.scope = std::move(scope);
    c.interaction = interaction;
    c.transaction = transaction;
    return c;
}

inline GenericCommand font_size_command(double size, std::optional<Scope> scope = std::nullopt,
                                        std::optional<std::uint32_t> interaction = std::nullopt,
                                        std::optional<std::uint32_t> transaction = std::nullopt) {
    return command(CommandKind::TeleprompterFontSizeUpdate{size}, std::move(scope), interaction,
                   transaction);
}

inline Scope project_scope() {
    return ProjectScope{"p"};
}

// Everything queued for the receiver, without waiting; lag reports and the end as texts.
struct Received {
    std::vector<StoreUpdate> updates;
    std::vector<std::string> events;
};
inline Received drain(StoreUpdateReceiver& receiver) {
    Received out;
    while (auto r = receiver.try_recv()) {
        if (auto* update = std::get_if<StoreUpdate>(&*r)) {
            out.updates.push_back(*update);
            if (update->is_patch()) {
                std::string text = "Patch";
                for (const auto& record : update->as_patch())
                    text += " " + std::to_string(record.sequence);
                out.events.push_back(text);
            } else {
                const HistoryUpdate& h = update->as_history();
                out.events.push_back("History " + h.project_id + " " + std::to_string(h.undo) +
                                     " " + std::to_string(h.redo));
            }
        } else if (auto* lag = std::get_if<runtime::Lagged>(&*r)) {
            out.events.push_back("Lagged " + std::to_string(lag->count));
        } else {
            out.events.push_back("Closed");
            break;
        }
    }
    return out;
}

// Runs a task of the manager to its end on a one-thread run time.
inline Status run(runtime::Task<Status> task) {
    runtime::Runtime rt({.current_thread = true});
    return rt.block_on(std::move(task));
}

inline Store snapshot(const StoreManager& manager) {
    runtime::Runtime rt({.current_thread = true});
    return rt.block_on(read_store_snapshot(manager.clone_store_view()));
}

}  // namespace velmora::store::testing
