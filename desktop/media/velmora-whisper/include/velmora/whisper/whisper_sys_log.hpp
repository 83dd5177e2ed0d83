#pragma once

// whisper.cpp's and ggml's own log lines, routed into the program's log under the target
// "velmora_whisper::whisper_sys_log".

namespace velmora::whisper {

// The first call hands the trampoline to whisper.cpp (and so to ggml); later calls do nothing.
void install_whisper_log_hook();

// ggml levels 1-4 become debug, info, warn and error; any other level is logged at warn with
// "whisper_cpp_log_trampoline: unknown log level <level>: message: <text>". Texts are trimmed.
void whisper_cpp_log_trampoline(int level, const char* text, void* user_data);

}  // namespace velmora::whisper
