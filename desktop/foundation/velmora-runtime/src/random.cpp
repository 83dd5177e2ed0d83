#include "random.hpp"

#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace velmora::runtime::detail {

namespace {
std::uint64_t seed() {
    std::random_device rd;
    std::uint64_t s = (std::uint64_t{rd()} << 32) ^ rd();
    s ^= std::hash<std::thread::id>{}(std::this_thread::get_id());
    s ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return s ? s : 0x9e3779b97f4a7c15ull;
}
}  // namespace

std::size_t random_below(std::size_t n) noexcept {
    thread_local std::uint64_t state = seed();
    // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    std::uint64_t r = state * 0x2545f4914f6cdd1dull;
    return static_cast<std::size_t>((static_cast<unsigned __int128>(r >> 32) * n) >> 32);
}

}  // namespace velmora::runtime::detail
