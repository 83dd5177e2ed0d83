#include "native_crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "elf.hpp"
#include "velmora/base/user_directories.hpp"
#include "velmora/error_reporting/crash_file.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::error_reporting {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kRingSlots = 16;
constexpr std::size_t kSlotText = 200;
constexpr int kMaxFrames = 64;

// Fixed storage the handler reads; written only at install, before the handlers go in.
char g_directory[2048];
char g_release[64];
char g_service[64];
char g_timezone[128];
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_panic_reported{false};
std::atomic<int> g_entered{0};
std::atomic<bool> g_written{false};

// Trivial thread-local storage: the handler reads it without any lazy initialisation.
struct Slot {
    std::int64_t time_ms;
    std::uint8_t level;
    std::uint16_t length;
    char text[kSlotText];
};
struct Ring {
    std::uint64_t count;
    Slot slots[kRingSlots];
};
thread_local Ring t_ring;

struct AlternateStack {
    void* memory = nullptr;
    std::size_t size = 0;
    ~AlternateStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory, size);
    }
};
thread_local AlternateStack t_alternate_stack;
thread_local bool t_has_alternate_stack = false;

void copy_fixed(char* out, std::size_t capacity, std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// --- async-signal-safe writing ------------------------------------------------------------

class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}
    ~Writer() { flush(); }
    void text(const char* s) { bytes(s, std::strlen(s)); }
    void bytes(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (used_ == sizeof buffer_) flush();
            buffer_[used_++] = s[i];
        }
    }
    void decimal(long long value) {
        char digits[24];
        int n = 0;
        unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                         : static_cast<unsigned long long>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (value < 0) bytes("-", 1);
        while (n > 0) bytes(&digits[--n], 1);
    }
    void hex(std::uint64_t value) {
        char digits[18];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value != 0);
        bytes("0x", 2);
        while (n > 0) bytes(&digits[--n], 1);
    }
    void line(const char* key, const char* value) {
        text(key);
        bytes(" ", 1);
        text(value);
        bytes("\n", 1);
    }
    void flush() {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

private:
    int fd_;
    char buffer_[1024];
    std::size_t used_ = 0;
};

// Appends into a fixed path buffer.
struct PathBuilder {
    char data[2300];
    std::size_t size = 0;
    void add(const char* s) {
        while (*s && size + 1 < sizeof data) data[size++] = *s++;
        data[size] = '\0';
    }
    void add_decimal(unsigned long long v) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0 && size + 1 < sizeof data) data[size++] = digits[--n];
        data[size] = '\0';
    }
};

std::uint64_t fault_pc(void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (!uc) return 0;
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

void write_crash_file(int signal, siginfo_t* info, void* context) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    PathBuilder temp;
    temp.add(g_directory);
    temp.add("/");
    temp.add_decimal(static_cast<unsigned long long>(ms));
    temp.add("-");
    temp.add_decimal(static_cast<unsigned long long>(getpid()));
    PathBuilder final_path = temp;
    final_path.add(".crash");
    temp.add(".partial");
    const int fd = ::open(temp.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    {
        Writer out(fd);
        out.text("velmora-crash 1\nsignal ");
        out.decimal(signal);
        out.text("\ncode ");
        out.decimal(info ? info->si_code : 0);
        out.text("\naddress ");
        out.hex(info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0);
        out.text("\n");
        out.line("release", g_release);
        out.line("service", g_service);
        out.line("timezone", g_timezone);
        out.text("time_ms ");
        out.decimal(ms);
        out.text("\nthread_id ");
        out.decimal(static_cast<long long>(syscall(SYS_gettid)));
        char name[17] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        for (char& c : name)
            if (c == '\n' || c == '\r') c = ' ';
        out.text("\nthread_name ");
        out.text(name);
        out.text("\n");
        const std::uint64_t count = t_ring.count;
        for (std::uint64_t i = count > kRingSlots ? count - kRingSlots : 0; i < count; ++i) {
            const Slot& slot = t_ring.slots[i % kRingSlots];
            out.text("breadcrumb ");
            out.decimal(slot.time_ms);
            out.text(" ");
            out.decimal(slot.level);
            out.text(" ");
            out.bytes(slot.text, std::min<std::size_t>(slot.length, kSlotText));
            out.text("\n");
        }
        void* frames[kMaxFrames];
        const int n = backtrace(frames, kMaxFrames);
        // Start at the interrupted instruction: the frames before it are this handler's.
        const std::uint64_t pc = fault_pc(context);
        int first = 0;
        for (int i = 0; i < n; ++i)
            if (reinterpret_cast<std::uint64_t>(frames[i]) == pc) {
                first = i;
                break;
            }
        for (int i = first; i < n; ++i) {
            out.text("frame ");
            out.hex(reinterpret_cast<std::uint64_t>(frames[i]));
            out.text("\n");
        }
        out.text("maps\n");
        out.flush();
        const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps >= 0) {
            char chunk[4096];
            for (;;) {
                const ssize_t got = ::read(maps, chunk, sizeof chunk);
                if (got <= 0) break;
                out.bytes(chunk, static_cast<std::size_t>(got));
            }
            ::close(maps);
        }
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.data, final_path.data);
}

void crash_handler(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (g_entered.fetch_add(1) == 0) {
        if (!(signal == SIGABRT && g_panic_reported.load()))
            write_crash_file(signal, info, context);
        g_written.store(true);
    } else {
        // Another thread is writing the file: give it a second before the process ends.
        for (int i = 0; i < 100 && !g_written.load(); ++i) {
            timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Delivered with the default action once this handler returns (a fault is also raised
    // again by the instruction itself).
    raise(signal);
    errno = saved_errno;
}

}  // namespace

namespace native {

void remember_breadcrumb(Level level, std::string_view message) {
    Ring& ring = t_ring;
    Slot& slot = ring.slots[ring.count % kRingSlots];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    slot.time_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    slot.level = static_cast<std::uint8_t>(level);
    const std::size_t n = std::min(message.size(), kSlotText);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = message[i];
        slot.text[i] = (c == '\n' || c == '\r') ? ' ' : c;
    }
    slot.length = static_cast<std::uint16_t>(n);
    std::atomic_signal_fence(std::memory_order_release);
    ++ring.count;
}

void ensure_alternate_stack() {
    if (t_has_alternate_stack) return;
    t_has_alternate_stack = true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    const std::size_t size = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, size);
        return;
    }
    t_alternate_stack.memory = memory;
    t_alternate_stack.size = size;
}

void mark_panic_reported() {
    g_panic_reported.store(true);
}

bool installed() {
    return g_installed.load();
}

namespace {
// Threads started through the run time get their alternate stack before any work, so that a
// stack overflow on a thread that never logged is still written down.
void on_thread_start() noexcept {
    if (installed()) ensure_alternate_stack();
}
}  // namespace

bool install(const Setup& setup) {
    if (!create_private_directories(setup.directory).ok()) return false;
    ::chmod(setup.directory.c_str(), 0700);
    if (setup.directory.native().size() + 64 > sizeof g_directory) return false;
    uninstall();
    copy_fixed(g_directory, sizeof g_directory, setup.directory.native());
    copy_fixed(g_release, sizeof g_release, setup.release);
    copy_fixed(g_service, sizeof g_service, setup.service);
    copy_fixed(g_timezone, sizeof g_timezone, setup.timezone);
    // backtrace() loads the unwinder on its first call: never inside the handler.
    void* warm[2];
    backtrace(warm, 2);
    ensure_alternate_stack();
    runtime::set_thread_start_hook(&on_thread_start);
    g_entered.store(0);
    g_written.store(false);
    struct sigaction action {};
    action.sa_sigaction = &crash_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
    g_installed.store(true);
    return true;
}

void uninstall() {
    if (!g_installed.exchange(false)) return;
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace native

// --- reading crash files (normal context) --------------------------------------------------

std::string signal_name(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "SIG" + std::to_string(signal);
    }
}

Result<CrashFile> parse_crash_file(std::string_view text) {
    CrashFile crash;
    bool header = false, maps = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!header) {
            if (line != "velmora-crash 1") return Err("Not a crash file");
            header = true;
            continue;
        }
        if (line == "maps") {
            maps = true;
            crash.maps = std::string(text.substr(std::min(at, text.size())));
            break;
        }
        const auto space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string value(space == std::string_view::npos ? "" : line.substr(space + 1));
        try {
            if (key == "signal")
                crash.signal = std::stoi(value);
            else if (key == "code")
                crash.code = std::stoi(value);
            else if (key == "address")
                crash.address = std::stoull(value, nullptr, 16);
            else if (key == "release")
                crash.release = value;
            else if (key == "service")
                crash.service = value;
            else if (key == "timezone")
                crash.timezone = value;
            else if (key == "time_ms")
                crash.time_ms = std::stoll(value);
            else if (key == "thread_id")
                crash.thread_id = std::stol(value);
            else if (key == "thread_name")
                crash.thread_name = value;
            else if (key == "frame")
                crash.frames.push_back(std::stoull(value, nullptr, 16));
            else if (key == "breadcrumb") {
                const auto first = value.find(' ');
                const auto second = value.find(' ', first + 1);
                if (first == std::string::npos || second == std::string::npos) continue;
                Breadcrumb crumb;
                crumb.timestamp = std::chrono::system_clock::time_point(
                    std::chrono::milliseconds(std::stoll(value.substr(0, first))));
                crumb.type = "log";
                const int level = std::stoi(value.substr(first + 1, second - first - 1));
                crumb.level = static_cast<Level>(std::clamp(level, 0, 4));
                crumb.message = value.substr(second + 1);
                crash.breadcrumbs.push_back(std::move(crumb));
            }
        } catch (const std::exception&) {
            return Err("Malformed crash file line: " + std::string(key));
        }
    }
    if (!header || !maps || crash.signal == 0) return Err("Incomplete crash file");
    return crash;
}

namespace {

struct Mapping {
    std::uint64_t begin = 0, end = 0, offset = 0;
    std::string path;
};

std::vector<Mapping> parse_maps(std::string_view text) {
    std::vector<Mapping> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string line(text.substr(at, end - at));
        at = end + 1;
        unsigned long long begin = 0, stop = 0, offset = 0;
        char perms[8] = {};
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &begin, &stop, perms,
                        &offset, &path_at) < 4)
            continue;
        Mapping m{begin, stop, offset, {}};
        if (path_at > 0 && static_cast<std::size_t>(path_at) < line.size())
            m.path = line.substr(static_cast<std::size_t>(path_at));
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

Event crash_event(const CrashFile& crash) {
    Event event = new_event(Level::Fatal);
    event.timestamp =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(crash.time_ms));
    event.release = crash.release;
    if (!crash.service.empty()) event.tags["service"] = crash.service;
    event.tags["timezone"] = crash.timezone.empty() ? "Unknown" : crash.timezone;
    event.breadcrumbs = crash.breadcrumbs;
    if (!crash.thread_name.empty()) event.extra["thread"] = crash.thread_name;
    const auto maps = parse_maps(crash.maps);
    ExceptionRecord record;
    record.type = signal_name(crash.signal);
    char address[24];
    std::snprintf(address, sizeof address, "0x%llx",
                  static_cast<unsigned long long>(crash.address));
    record.value = "Fatal signal " + record.type + " (code " + std::to_string(crash.code) +
                   ") at address " + address;
    for (std::size_t i = 0; i < crash.frames.size(); ++i) {
        Frame frame;
        frame.address = crash.frames[i];
        // A return address points after its call: look up the byte before it, except for the
        // interrupted instruction itself.
        const std::uint64_t lookup = i == 0 ? frame.address : frame.address - 1;
        for (const auto& m : maps) {
            if (lookup < m.begin || lookup >= m.end || m.path.empty() || m.path.front() != '/')
                continue;
            frame.module = m.path;
            const std::uint64_t file_offset = lookup - m.begin + m.offset;
            frame.module_offset = file_offset;
            if (auto file = elf::ElfFile::open(m.path)) {
                if (auto image = file->address_of_file_offset(file_offset)) {
                    frame.module_offset = *image + (lookup == frame.address ? 0 : 1);
                    if (auto name = file->function_at(*image)) frame.function = *name;
                }
            }
            break;
        }
        record.frames.push_back(std::move(frame));
    }
    event.exceptions.push_back(std::move(record));
    std::map<std::string, LoadedModule> modules;
    for (const auto& m : maps) {
        if (m.path.empty() || m.path.front() != '/') continue;
        auto [it, fresh] = modules.try_emplace(m.path);
        LoadedModule& module = it->second;
        if (fresh) {
            module.path = m.path;
            module.address = m.begin;
            if (auto file = elf::ElfFile::open(m.path)) module.build_id = file->build_id();
        }
        module.address = std::min(module.address, m.begin);
        module.size = std::max(module.address + module.size, m.end) - module.address;
    }
    for (auto& [path, module] : modules)
        if (!module.build_id.empty()) event.modules.push_back(std::move(module));
    return event;
}

std::optional<std::filesystem::path> default_crash_directory() {
    auto base = xdg_base_directory("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / "velmora" / "crashes";
}

std::vector<std::filesystem::path> pending_crash_files(const std::filesystem::path& directory) {
    std::vector<std::pair<long long, std::filesystem::path>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(kCrashFileSuffix)) continue;
        long long ms = 0;
        try {
            ms = std::stoll(name);
        } catch (const std::exception&) {
        }
        found.emplace_back(ms, entry.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> out;
    for (auto& [ms, path] : found) out.push_back(std::move(path));
    return out;
}

}  // namespace velmora::error_reporting
