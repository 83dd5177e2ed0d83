#include "velmora/task/executor.hpp"

namespace velmora::task {

const ExecutorEntry* find_executor(std::span<const ExecutorEntry> table, std::string_view kind) {
    for (const auto& entry : table) {
        if (entry.name == kind) return &entry;
    }
    return nullptr;
}

std::string invalid_arguments_message(std::string_view name) {
    std::string message = "Invalid task arguments for task '";
    message.append(name).append("'");
    return message;
}

}  // namespace velmora::task
