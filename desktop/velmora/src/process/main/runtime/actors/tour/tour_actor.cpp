// The tour variables and the tour actor's ticks.

#include "process/main/runtime/actors/tour/tour_actor.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::tour_actor {

using runtime::Task;

namespace {

double wall_seconds_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

// A shown advice: the project id is empty for an application-wide one.
struct AdviceKey {
    bool project = false;
    std::string project_id;
    std::string advice_id;
    friend auto operator<=>(const AdviceKey&, const AdviceKey&) = default;
};

struct Snapshot {
    TourVariables variables;
    std::vector<AdviceKey> shown;
};

store::GenericCommand command(store::CommandKind kind, const AdviceKey& key) {
    std::optional<store::Scope> scope;
    if (key.project) scope = store::Scope::make_project({key.project_id});
    return store::GenericCommand{std::move(kind), std::move(scope), {}, {}, {}};
}

template <typename Rule>
const Rule* find_rule(const std::vector<std::shared_ptr<const Rule>>& rules,
                      const std::string& id) {
    for (const auto& rule : rules)
        if (rule->id() == id) return rule.get();
    return nullptr;
}

Task<Status> send(runtime::Sender<store::GenericCommand>& commands, store::GenericCommand c) {
    auto sending = commands.send(std::move(c));
    co_return co_await std::move(sending);
}

Task<Snapshot> snapshot(store::StoreView view, const TourVariables* previous,
                        runtime::Clock& clock) {
    auto reading = store::read_store(view, [&](const store::Store& s) {
        Snapshot out{compute_tour_variables(previous, s.root, clock), {}};
        for (const auto& [id, advice] : s.root.app.advices)
            out.shown.push_back({false, "", advice.id});
        for (const auto& [project_id, project] : s.root.projects)
            for (const auto& [id, advice] : project.advices)
                out.shown.push_back({true, project_id, advice.id});
        return out;
    });
    co_return co_await std::move(reading);
}

}  // namespace

TourVariables compute_tour_variables(const TourVariables* previous, const store::Root& root,
                                     runtime::Clock& clock) {
    TourVariables out;
    if (!previous) {
        out.actor_started_at = clock.now();
        return out;
    }
    out.actor_started_at = previous->actor_started_at;
    for (const auto& [key, project] : root.projects) {
        auto before = previous->projects.find(project.id);
        const ProjectTourVariables* prev =
            before == previous->projects.end() ? nullptr : &before->second;
        std::optional<double> latest;
        bool some_script = false, some_takes = false, every_takes = !project.scenes.empty();
        for (const auto& [scene_id, scene] : project.scenes) {
            if (scene.last_script_update && (!latest || *scene.last_script_update > *latest))
                latest = scene.last_script_update;
            some_script = some_script || scene.script.has_value();
            bool takes = !scene.takes.empty();
            some_takes = some_takes || takes;
            every_takes = every_takes && takes;
        }
        ProjectTourVariables v;
        if (latest) {
            double now = wall_seconds_now();
            if (now > *latest) v.seconds_since_last_script_update = now - *latest;
        }
        bool record = project.active_tool == store::ActiveProjectTool::Record;
        bool edit = project.active_tool == store::ActiveProjectTool::Edit;
        if (!prev) {
            v.first_seen_at = clock.now();
            v.has_used_record_tool = record;
            v.has_used_edit_tool = edit;
            v.started_without_script = !some_script;
            v.has_script = some_script;
            v.started_without_takes = !some_takes;
            v.has_takes = false;
            v.has_takes_in_every_scene = every_takes;
        } else {
            v.first_seen_at = prev->first_seen_at;
            v.has_used_record_tool = prev->has_used_record_tool || record;
            v.has_used_edit_tool = prev->has_used_edit_tool || edit;
            v.started_without_script = prev->started_without_script;
            v.has_script = prev->has_script || some_script;
            v.started_without_takes = prev->started_without_takes;
            v.has_takes = prev->has_takes || some_takes;
            v.has_takes_in_every_scene = prev->has_takes_in_every_scene || every_takes;
        }
        out.projects[project.id] = v;
    }
    return out;
}

const AdviceRules& program_advice_rules() {
    static const AdviceRules rules;
    return rules;
}

Task<Status> run_tour_actor(store::StoreView view, runtime::Sender<store::GenericCommand> commands,
                            AdviceRules rules, runtime::Clock& clock) {
    runtime::Interval ticks(kTourTickPeriod, clock);
    auto taking_first = snapshot(view, nullptr, clock);
    Snapshot first = co_await std::move(taking_first);
    TourVariables previous = std::move(first.variables);
    std::set<AdviceKey> created;
    while (true) {
        auto ticking = ticks.tick();
        co_await std::move(ticking);
        auto taking = snapshot(view, &previous, clock);
        Snapshot now = co_await std::move(taking);
        const TourVariables& vars = now.variables;

        bool any_global = std::any_of(now.shown.begin(), now.shown.end(),
                                      [](const AdviceKey& k) { return !k.project; });
        if (!any_global) {
            GlobalAdviceContext context{vars};
            for (const auto& rule : rules.global) {
                if (created.count({false, "", rule->id()})) continue;
                std::optional<store::Advice> advice = rule->advice(context);
                if (!advice) continue;
                AdviceKey key{false, "", advice->id};
                created.insert(key);
                auto sending = send(
                    commands,
                    command(store::CommandKind::make_advice_create({std::move(*advice)}), key));
                Status sent = co_await std::move(sending);
                if (!sent.ok()) co_return sent;
                break;
            }
        }

        bool any_project = std::any_of(now.shown.begin(), now.shown.end(),
                                       [](const AdviceKey& k) { return k.project; });
        if (!any_project) {
            for (const auto& [project_id, project_vars] : vars.projects) {
                ProjectAdviceContext context{project_id, project_vars, vars};
                for (const auto& rule : rules.project) {
                    if (created.count({true, project_id, rule->id()})) continue;
                    std::optional<store::Advice> advice = rule->advice(context);
                    if (!advice) continue;
                    AdviceKey key{true, project_id, advice->id};
                    created.insert(key);
                    auto sending = send(
                        commands,
                        command(store::CommandKind::make_advice_create({std::move(*advice)}), key));
                    Status sent = co_await std::move(sending);
                    if (!sent.ok()) co_return sent;
                    break;
                }
            }
        }

        for (const AdviceKey& key : now.shown) {
            bool close = false;
            if (key.project) {
                const ProjectAdviceRule* rule = find_rule(rules.project, key.advice_id);
                if (!rule) {
                    log::warn(kLogTarget, "Could not find advice project rule for {}",
                              key.advice_id);
                    continue;
                }
                auto found = vars.projects.find(key.project_id);
                if (found == vars.projects.end()) continue;
                close = rule->should_close({key.project_id, found->second, vars});
            } else {
                const GlobalAdviceRule* rule = find_rule(rules.global, key.advice_id);
                if (!rule) {
                    log::warn(kLogTarget, "Could not find advice global rule for {}",
                              key.advice_id);
                    continue;
                }
                close = rule->should_close({vars});
            }
            if (!close) continue;
            auto sending = send(
                commands, command(store::CommandKind::make_advice_close({key.advice_id}), key));
            Status sent = co_await std::move(sending);
            if (!sent.ok()) co_return sent;
        }
        previous = std::move(now.variables);
    }
}

void create_tour_actor(runtime::Executor executor,
                       std::shared_ptr<store::StoreManager> store_manager,
                       runtime::Sender<store::GenericCommand> commands, AdviceRules rules,
                       runtime::Clock& clock) {
    auto task = [](store::StoreView view, runtime::Sender<store::GenericCommand> commands,
                   AdviceRules rules, runtime::Clock* clock) -> Task<void> {
        auto running =
            run_tour_actor(std::move(view), std::move(commands), std::move(rules), *clock);
        Status ran = co_await std::move(running);
        if (!ran.ok()) {
            log::error(kLogTarget, "Failed to initialize tour actor: {}", ran.error().message());
        }
    };
    (void)runtime::spawn(executor, task(store_manager->clone_store_view(), std::move(commands),
                                        std::move(rules), &clock));
}

}  // namespace velmora::tour_actor
