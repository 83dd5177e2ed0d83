#pragma once

// Where the render timeline's project comes from, and the timeline kept in step with it. The
// playback service reads its project out of its own store replica, under the replica's lock;
// the exports hold a copy of their project. Both go through one builder, which keeps the
// provider so that the owner can rebuild the timeline later.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/render/model/timeline.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store/model/patches.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/store/model/root.hpp"

namespace velmora::shared::timeline::render {

// Why no timeline could be had: the provider's project is gone, or anything else.
class RenderProjectProviderError {
public:
    enum class Kind : std::uint8_t { ProjectNotFound, Other };

    static RenderProjectProviderError project_not_found() {
        return RenderProjectProviderError(Kind::ProjectNotFound, Error());
    }
    static RenderProjectProviderError other(Error cause) {
        return RenderProjectProviderError(Kind::Other, std::move(cause));
    }

    Kind kind() const noexcept { return kind_; }
    bool is_project_not_found() const noexcept { return kind_ == Kind::ProjectNotFound; }
    // Other only.
    const Error& cause() const noexcept { return cause_; }
    // "ProjectNotFound", or "Other(" + the cause with its chain + ")".
    std::string debug_text() const;
    // As a plain error: "Project not found", or the cause unchanged.
    Error to_error() const;

private:
    RenderProjectProviderError(Kind kind, Error cause) : kind_(kind), cause_(std::move(cause)) {}
    Kind kind_;
    Error cause_;
};

// A value or a provider error.
template <typename T>
using ProviderResult = std::variant<T, RenderProjectProviderError>;

// Access to one project, owned by one caller; releasing it releases what it holds (a lock).
class RenderProjectAccess {
public:
    virtual ~RenderProjectAccess() = default;
    // The project, or nothing when the provider's store has no such project. Valid while the
    // access lives.
    virtual const store::Project* get() const = 0;
};
using RenderProjectAccessPtr = std::unique_ptr<RenderProjectAccess>;

// Gives access to one project wherever it lives. Shared and safe to use from any thread.
class RenderProjectProvider {
public:
    virtual ~RenderProjectProvider() = default;
    virtual runtime::Task<ProviderResult<RenderProjectAccessPtr>> project() = 0;
};
using RenderProjectProviderPtr = std::shared_ptr<RenderProjectProvider>;

// One project, fixed at creation (the exports' copy of their task's project).
class FixedProjectProvider final : public RenderProjectProvider {
public:
    explicit FixedProjectProvider(store::Project project) : project_(std::move(project)) {}
    runtime::Task<ProviderResult<RenderProjectAccessPtr>> project() override;

private:
    store::Project project_;
};

// A replica of the store and the id of the project it gives, behind one asynchronous lock. An
// access holds the lock until it is released, so a timeline build excludes snapshots and
// patches for its whole length.
class StoreProjectProvider final : public RenderProjectProvider {
public:
    StoreProjectProvider(store::Store store, std::string project_id);

    runtime::Task<ProviderResult<RenderProjectAccessPtr>> project() override;
    // Puts a whole snapshot in place of the replica; the project id stays.
    runtime::Task<void> replace_store(store::Store store);
    // Applies numbered records in order (stale ones are skipped with a warning, a gap stops with
    // the earlier records applied) and tells whether the project's timeline selection changed:
    // other lengths, or another scene or segment id at some position. A missing project has an
    // empty selection.
    runtime::Task<Result<bool>> apply_store_patch(std::vector<store::GenericPatchRecord> records);

    const std::string& project_id() const { return project_id_; }

private:
    const std::string project_id_;
    runtime::Mutex<store::Store> store_;
};

// The timeline of a provider's project and its duration, rebuilt on request.
struct RenderTimelineAdapter {
    velmora::render::RenderTimeline timeline;
    double duration = 0.0;  // seconds; 0 for the empty timeline
    RenderProjectProviderPtr provider;
    // Handed to every segment build: a selected layout segment enters without a transition.
    bool option_flag = false;

    // A new timeline and duration from the provider's project. A missing project is
    // ProjectNotFound and a build failure Other; either way the adapter keeps what it had.
    runtime::Task<ProviderResult<std::monostate>> update_timeline();
};

// Builds the first timeline. A project the provider does not find gives the empty timeline
// with duration 0 (not an error); a build failure is Other with its error, and the provider is
// released before the error is returned.
runtime::Task<ProviderResult<RenderTimelineAdapter>> build_render_timeline(
    RenderProjectProviderPtr provider, bool option_flag);

}  // namespace velmora::shared::timeline::render
