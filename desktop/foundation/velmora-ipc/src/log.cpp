#include "log.hpp"

#include "velmora/log/log.hpp"

namespace velmora::ipc::log {

void error(std::string_view target, std::string_view message) {
    velmora::log::write(velmora::log::Level::Error, target, message);
}
void warn(std::string_view target, std::string_view message) {
    velmora::log::write(velmora::log::Level::Warn, target, message);
}
void info(std::string_view target, std::string_view message) {
    velmora::log::write(velmora::log::Level::Info, target, message);
}
void debug(std::string_view target, std::string_view message) {
    velmora::log::write(velmora::log::Level::Debug, target, message);
}
void trace(std::string_view target, std::string_view message) {
    velmora::log::write(velmora::log::Level::Trace, target, message);
}

}  // namespace velmora::ipc::log
