#pragma once
// What other actors hold of the project actor: `ProjectActorHandle`.

#include "process/main/runtime/actors/project/project_actor.hpp"
