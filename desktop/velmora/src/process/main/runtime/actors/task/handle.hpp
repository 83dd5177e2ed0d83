#pragma once
// What other actors hold of the task actor: `TaskActorHandle`.

#include "process/main/runtime/actors/task/task_actor.hpp"
