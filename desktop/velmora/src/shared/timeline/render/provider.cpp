#include "shared/timeline/render/provider.hpp"

#include "shared/timeline/render/mod.hpp"
#include "velmora/render/timeline.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/records.hpp"

namespace velmora::shared::timeline::render {

namespace {

class FixedAccess final : public RenderProjectAccess {
public:
    explicit FixedAccess(const store::Project& project) : project_(project) {}
    const store::Project* get() const override { return &project_; }

private:
    const store::Project& project_;
};

// Holds the replica's lock; looks the project up at each call.
class StoreAccess final : public RenderProjectAccess {
public:
    StoreAccess(runtime::MutexGuard<store::Store> guard, std::string project_id)
        : guard_(std::move(guard)), project_id_(std::move(project_id)) {}
    const store::Project* get() const override {
        return store::find_project(guard_->root, project_id_);
    }

private:
    runtime::MutexGuard<store::Store> guard_;
    std::string project_id_;
};

std::vector<store::TimelineSelection> selection_of(const store::Store& store,
                                                   const std::string& project_id) {
    const store::Project* project = store::find_project(store.root, project_id);
    if (!project) return {};
    return project->timeline_selection;
}

bool same_selection(const std::vector<store::TimelineSelection>& a,
                    const std::vector<store::TimelineSelection>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].scene_id != b[i].scene_id || a[i].segment_id != b[i].segment_id) return false;
    }
    return true;
}

// The segment build over an access: a timeline, nothing for a missing project, or Other.
ProviderResult<std::optional<RenderSegments>> build_from(const RenderProjectAccess& access,
                                                         bool option_flag) {
    const store::Project* project = access.get();
    if (!project) return std::optional<RenderSegments>();
    auto built = build_render_segments(*project, option_flag);
    if (!built.ok()) return RenderProjectProviderError::other(std::move(built).error());
    return std::optional<RenderSegments>(std::move(*built));
}

}  // namespace

std::string RenderProjectProviderError::debug_text() const {
    if (kind_ == Kind::ProjectNotFound) return "ProjectNotFound";
    return "Other(" + cause_.chain_text() + ")";
}

Error RenderProjectProviderError::to_error() const {
    if (kind_ == Kind::ProjectNotFound) return Error("Project not found");
    return cause_;
}

runtime::Task<ProviderResult<RenderProjectAccessPtr>> FixedProjectProvider::project() {
    co_return RenderProjectAccessPtr(std::make_unique<FixedAccess>(project_));
}

StoreProjectProvider::StoreProjectProvider(store::Store store, std::string project_id)
    : project_id_(std::move(project_id)), store_(std::move(store)) {}

runtime::Task<ProviderResult<RenderProjectAccessPtr>> StoreProjectProvider::project() {
    auto guard = co_await store_.lock();
    co_return RenderProjectAccessPtr(std::make_unique<StoreAccess>(std::move(guard), project_id_));
}

runtime::Task<void> StoreProjectProvider::replace_store(store::Store store) {
    auto guard = co_await store_.lock();
    *guard = std::move(store);
}

runtime::Task<Result<bool>> StoreProjectProvider::apply_store_patch(
    std::vector<store::GenericPatchRecord> records) {
    auto guard = co_await store_.lock();
    const auto before = selection_of(*guard, project_id_);
    // The inverses are of no use to a replica.
    auto applied = store::apply_patch_records(*guard, records);
    if (!applied.ok()) co_return applied.error().to_error();
    const auto after = selection_of(*guard, project_id_);
    co_return !same_selection(before, after);
}

runtime::Task<ProviderResult<std::monostate>> RenderTimelineAdapter::update_timeline() {
    auto access = co_await provider->project();
    if (auto* error = std::get_if<RenderProjectProviderError>(&access)) co_return *error;
    // The access (and with it the replica's lock) lives across the build.
    auto built = build_from(*std::get<RenderProjectAccessPtr>(access), option_flag);
    if (auto* error = std::get_if<RenderProjectProviderError>(&built)) co_return *error;
    auto& segments = std::get<std::optional<RenderSegments>>(built);
    if (!segments) co_return RenderProjectProviderError::project_not_found();
    timeline = std::move(segments->timeline);
    duration = segments->duration;
    co_return std::monostate{};
}

runtime::Task<ProviderResult<RenderTimelineAdapter>> build_render_timeline(
    RenderProjectProviderPtr provider, bool option_flag) {
    auto access = co_await provider->project();
    if (auto* error = std::get_if<RenderProjectProviderError>(&access)) co_return *error;
    auto built = build_from(*std::get<RenderProjectAccessPtr>(access), option_flag);
    std::get<RenderProjectAccessPtr>(access).reset();
    if (auto* error = std::get_if<RenderProjectProviderError>(&built)) {
        provider.reset();
        co_return *error;
    }
    auto& segments = std::get<std::optional<RenderSegments>>(built);
    RenderTimelineAdapter adapter;
    if (segments) {
        adapter.timeline = std::move(segments->timeline);
        adapter.duration = segments->duration;
    } else {
        adapter.timeline = velmora::render::new_render_timeline();
        adapter.duration = 0.0;
    }
    adapter.provider = std::move(provider);
    adapter.option_flag = option_flag;
    co_return adapter;
}

}  // namespace velmora::shared::timeline::render
