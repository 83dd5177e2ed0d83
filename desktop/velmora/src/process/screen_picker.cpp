#include "process/screen_picker.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "process/dump_build_info.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/screen_picker/picker.hpp"

namespace velmora::process {

Result<ScreenPickerMode> parse_screen_picker_mode(const std::string& text) {
    if (text == "screen") return ScreenPickerMode::Screen;
    if (text == "window") return ScreenPickerMode::Window;
    if (text == "region") return ScreenPickerMode::Region;
    return Err("Invalid mode: " + text);
}

std::string screen_picker_output_line(const ScreenPickerResult& output) {
    return json::to_text(output) + "\n";
}

int screen_picker_exit_code(const ScreenPickerResult& output) {
    return output.is_error() ? 1 : 0;
}

RoleResult run_screen_picker(const std::string& mode) {
    const ScreenPickerMode picked = VELMORA_TRY(parse_screen_picker_mode(mode));
    // A picker whose caller has gone has nobody to answer.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The answer keeps the real standard output; what else writes to it goes to standard error.
    std::fflush(stdout);
    const int answer = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answer < 0) return Err(Error::from_errno("Failed to keep standard output", errno));
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    Result<std::optional<ScreenPickerSelection>> result = screen_picker::run_screen_picker(picked);
    ScreenPickerResult output = ScreenPickerResult::make_canceled({});
    if (!result.ok())
        output = ScreenPickerResult::make_error(result.error().message());
    else if (result->has_value())
        output = ScreenPickerResult::make_success(**result);
    const std::string line = screen_picker_output_line(output);
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(answer, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(answer);
    return screen_picker_exit_code(output);
}

}  // namespace velmora::process
