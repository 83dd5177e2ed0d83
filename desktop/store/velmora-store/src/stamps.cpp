#include "velmora/store/stamps.hpp"

#include <time.h>

#include "velmora/base/uuid.hpp"

namespace velmora::store {

Error clock_before_epoch_error() {
    return Error("System time is before the Unix epoch");
}

std::string SystemStamps::new_uuid_v4() {
    return uuid_v4();
}

Result<double> SystemStamps::now_unix_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return clock_before_epoch_error();
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Stamps& system_stamps() {
    static SystemStamps stamps;
    return stamps;
}

namespace {
uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
}  // namespace

std::string SeededStamps::new_uuid_v4() {
    unsigned char bytes[16];
    for (int half = 0; half < 2; ++half) {
        uint64_t v = splitmix64(state_);
        for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    return uuid_v4_from_bytes(bytes);
}

Result<double> SeededStamps::now_unix_seconds() {
    if (clock_ < 0) return clock_before_epoch_error();
    return clock_;
}

}  // namespace velmora::store
