// Automatic source bindings: what the refresh request sends for the projects in the store.

#include <algorithm>

#include "support.hpp"

namespace velmora::command_actor {
namespace {

using testing::Fixture;

const store::SourceKind kCamera = store::SourceKind::make_camera({});
const store::SourceKind kMicrophone = store::SourceKind::make_microphone({});

store::Source device(std::string id, store::SourceKind kind, bool is_default = false) {
    store::Source s;
    s.is_default = is_default;
    s.id = id;
    s.name = id + " name";
    s.kind = std::move(kind);
    s.status = store::SourceStatus::Connected;
    return s;
}

store::ProjectSource slot(std::string id, store::SourceKind kind, std::string seq,
                          std::optional<std::string> bound = std::nullopt) {
    store::ProjectSource s;
    s.id = std::move(id);
    s.seq = store::LSeq{std::move(seq)};
    s.kind = std::move(kind);
    s.binded_source = std::move(bound);
    return s;
}

void put(Fixture& f, std::vector<store::Source> devices,
         std::vector<std::pair<std::string, std::vector<store::ProjectSource>>> projects) {
    auto view = f.manager->clone_store_view();
    auto guard = view.lock().blocking_write();
    for (auto& d : devices) guard->root.app.sources.insert_or_assign(d.id, d);
    for (auto& [id, slots] : projects) {
        store::Project project;
        project.id = id;
        for (auto& s : slots) project.sources.insert_or_assign(s.id, s);
        guard->root.projects.insert_or_assign(id, std::move(project));
    }
}

// "<project>: slot->device ..." per command, bindings sorted (their order is not fixed).
std::vector<std::string> batches(const std::vector<store::GenericCommand>& sent) {
    std::vector<std::string> out;
    for (const auto& c : sent) {
        EXPECT_TRUE(c.kind.is_project_source_binding_batch_update());
        EXPECT_FALSE(c.transaction || c.interaction || c.source_window);
        if (!c.kind.is_project_source_binding_batch_update() || !c.scope || !c.scope->is_project())
            continue;
        std::vector<std::string> pairs;
        for (const auto& b : c.kind.as_project_source_binding_batch_update().bindings)
            pairs.push_back(b.project_source + "->" + b.source.value_or("none"));
        std::sort(pairs.begin(), pairs.end());
        std::string line = c.scope->as_project().project_id + ":";
        for (const auto& p : pairs) line += " " + p;
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// One command per project that gets bindings (each project is bound on its own, so two may
// take one device); a project whose slots are all bound, or that has none, gets no command.
TEST(SourcesRefreshAutoBindings, OneBatchPerProjectWithNewBindings) {
    Fixture f;
    put(f, {device("cam", kCamera, true), device("mic", kMicrophone), device("cam2", kCamera)},
        {{"p", {slot("c", kCamera, "a0"), slot("m", kMicrophone, "a1")}},
         {"q", {slot("c2", kCamera, "a0")}},
         {"done", {slot("m", kMicrophone, "a0", "mic")}},
         {"empty", {}}});
    ASSERT_TRUE(f.rt.block_on(handle_sources_refresh_auto_bindings_request(
                                  f.manager->clone_store_view(), f.commands.sender))
                    .ok());
    EXPECT_EQ(batches(f.sent()), (std::vector<std::string>{"p: c->cam m->mic", "q: c2->cam"}));

    // Nothing to bind: nothing sent.
    Fixture none;
    put(none, {}, {{"p", {slot("c", kCamera, "a0")}}});
    ASSERT_TRUE(none.rt
                    .block_on(handle_sources_refresh_auto_bindings_request(
                        none.manager->clone_store_view(), none.commands.sender))
                    .ok());
    EXPECT_TRUE(none.sent().empty());
}

// The request is taken over before the store and its task sends the bindings.
TEST(SourcesRefreshAutoBindings, TheRequestStartsTheRefresh) {
    Fixture f;
    put(f, {device("cam", kCamera)}, {{"p", {slot("c", kCamera, "a0")}}});
    auto taken = run_command_effect_handler(
        f.ctx, testing::command(R"({"kind":{"kind":"request.sources.refresh_auto_bindings"}})"));
    ASSERT_TRUE(taken.ok());
    EXPECT_TRUE(*taken);
    f.settle();
    EXPECT_EQ(batches(f.sent()), std::vector<std::string>{"p: c->cam"});
    EXPECT_TRUE(f.task_failure_lines().empty());
}

// A command channel that is gone ends the task with the send's error.
TEST(SourcesRefreshAutoBindings, AClosedChannelFails) {
    Fixture f;
    put(f, {device("cam", kCamera)}, {{"p", {slot("c", kCamera, "a0")}}});
    auto closed = runtime::channel<store::GenericCommand>(1);
    closed.receiver = runtime::Receiver<store::GenericCommand>();
    EXPECT_FALSE(f.rt.block_on(handle_sources_refresh_auto_bindings_request(
                                   f.manager->clone_store_view(), closed.sender))
                     .ok());
}

}  // namespace
}  // namespace velmora::command_actor
