#include "velmora/log/panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "velmora/log/log.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::log {

namespace {

thread_local bool g_in_hook = false;

// "module(symbol+0x12) [0x...]" → the demangled symbol when there is one.
std::string frame_text(const char* raw) {
    std::string text(raw);
    const auto open = text.find('(');
    const auto plus = text.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
        std::string mangled = text.substr(open + 1, plus - open - 1);
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
        if (status == 0 && demangled) return demangled.get();
        return mangled;
    }
    return text;
}

void terminate_hook() {
    if (!g_in_hook) {
        g_in_hook = true;
        std::string payload = kOpaquePayload;
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                payload = e.what();
            } catch (const std::string& s) {
                payload = s;
            } catch (const char* s) {
                payload = s;
            } catch (...) {
            }
        } else {
            payload = "terminate called without an active exception";
        }
        write(Level::Error, "panic",
              panic_message(runtime::current_thread_name(), payload, "<unknown>", 0,
                            capture_backtrace(2)));
        flush();
    }
    // The record replaces the default report; the process ends as it would have.
    std::abort();
}

}  // namespace

std::string panic_message(std::string_view thread_name, std::string_view payload,
                          std::string_view file, unsigned line, std::string_view backtrace) {
    std::string out = "thread '";
    out.append(thread_name.empty() ? std::string_view("<unnamed>") : thread_name);
    out.append("' panicked at '");
    out.append(payload);
    out.append("': ");
    out.append(file);
    out.push_back(':');
    out.append(std::to_string(line));
    out.append(backtrace);
    return out;
}

std::string capture_backtrace(int skip_frames) {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
    std::string out;
    if (!symbols) return out;
    for (int i = skip_frames; i < n; ++i) {
        out.append("\n  ");
        const std::string index = std::to_string(i - skip_frames);
        out.append(index.size() < 2 ? " " : "");
        out.append(index);
        out.append(": ");
        out.append(frame_text(symbols.get()[i]));
    }
    return out;
}

void log_panic(std::string_view message, std::source_location location) {
    write(Level::Error, "panic",
          panic_message(runtime::current_thread_name(), message, location.file_name(),
                        location.line(), capture_backtrace(2)));
    flush();
}

void install_panic_hook() {
    std::set_terminate(terminate_hook);
}

}  // namespace velmora::log
