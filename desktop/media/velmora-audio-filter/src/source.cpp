#include "velmora/audio_filter/source.hpp"

#include <cstdlib>

#include "velmora/log/panic.hpp"

namespace velmora::audio_filter {

BorrowFlag::Exclusive::Exclusive(BorrowFlag& flag) : flag_(flag) {
    if (flag_.state_ != 0) {
        log::log_panic("already borrowed: audio source re-entered");
        std::abort();
    }
    flag_.state_ = -1;
}

BorrowFlag::Shared::Shared(BorrowFlag& flag) : flag_(flag) {
    if (flag_.state_ < 0) {
        log::log_panic("already mutably borrowed: audio source re-entered");
        std::abort();
    }
    ++flag_.state_;
}

}  // namespace velmora::audio_filter
