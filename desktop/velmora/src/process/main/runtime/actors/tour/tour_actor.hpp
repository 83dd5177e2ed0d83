#pragma once
// The tour actor: every 500 ms it derives the tour variables from the store and lets the advice
// rules offer new advices (`advice.create`) and close shown ones (`advice.close`). The program's
// rule tables are empty; the engine runs all the same and warns about every advice in the store
// that no rule of its scope knows.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/model/root.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::tour_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::tour";
inline constexpr auto kTourTickPeriod = std::chrono::milliseconds(500);

struct ProjectTourVariables {
    std::optional<double> seconds_since_last_script_update;
    runtime::TimePoint first_seen_at{};
    bool has_used_record_tool = false;
    bool has_used_edit_tool = false;
    bool started_without_script = false;
    bool has_script = false;
    bool started_without_takes = false;
    bool has_takes = false;
    bool has_takes_in_every_scene = false;
};

struct TourVariables {
    std::map<std::string, ProjectTourVariables> projects;
    runtime::TimePoint actor_started_at{};
};

// The new variables from the previous ones and the store's root. Without previous variables no
// project gets an entry. Instants come from `clock`, wall time from the system clock.
TourVariables compute_tour_variables(const TourVariables* previous, const store::Root& root,
                                     runtime::Clock& clock);

struct GlobalAdviceContext {
    const TourVariables& variables;
};
struct ProjectAdviceContext {
    const std::string& project_id;
    const ProjectTourVariables& project_variables;
    const TourVariables& variables;
};

template <typename Context>
class AdviceRule {
public:
    virtual ~AdviceRule() = default;
    // The advice id this rule answers for.
    virtual std::string id() const = 0;
    // The advice to show now, or nothing.
    virtual std::optional<store::Advice> advice(const Context& context) const = 0;
    // Whether the shown advice with this rule's id is to close.
    virtual bool should_close(const Context& context) const = 0;
};
using GlobalAdviceRule = AdviceRule<GlobalAdviceContext>;
using ProjectAdviceRule = AdviceRule<ProjectAdviceContext>;

struct AdviceRules {
    std::vector<std::shared_ptr<const GlobalAdviceRule>> global;
    std::vector<std::shared_ptr<const ProjectAdviceRule>> project;
};

// The program's rules: none yet.
const AdviceRules& program_advice_rules();

// The loop; ends with the failed send's error.
runtime::Task<Status> run_tour_actor(store::StoreView view,
                                     runtime::Sender<store::GenericCommand> commands,
                                     AdviceRules rules, runtime::Clock& clock);

// Starts the task, detached; its end is logged "Failed to initialize tour actor: <error>".
void create_tour_actor(runtime::Executor executor,
                       std::shared_ptr<store::StoreManager> store_manager,
                       runtime::Sender<store::GenericCommand> commands,
                       AdviceRules rules = program_advice_rules(),
                       runtime::Clock& clock = runtime::steady_clock());

}  // namespace velmora::tour_actor
