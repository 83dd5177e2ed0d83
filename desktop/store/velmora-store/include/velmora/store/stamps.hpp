#pragma once

#include <cstdint>
#include <string>

#include "velmora/base/result.hpp"

namespace velmora::store {

// Where new ids and the wall clock come from. Reducers and timeline operations take one, so
// tests and tools can make both repeatable.
class Stamps {
public:
    virtual ~Stamps() = default;
    // A fresh random version-4 UUID text.
    virtual std::string new_uuid_v4() = 0;
    // Seconds since the Unix epoch, with the fraction from the clock's nanoseconds; a clock
    // before the epoch is an error.
    virtual Result<double> now_unix_seconds() = 0;
};

// getrandom ids and CLOCK_REALTIME.
class SystemStamps final : public Stamps {
public:
    std::string new_uuid_v4() override;
    Result<double> now_unix_seconds() override;
};
Stamps& system_stamps();

// Ids from a seeded generator (still in version-4 form) and a fixed clock; a negative clock
// reads as a time before the epoch.
class SeededStamps final : public Stamps {
public:
    SeededStamps(uint64_t seed, double clock_seconds) : state_(seed), clock_(clock_seconds) {}
    std::string new_uuid_v4() override;
    Result<double> now_unix_seconds() override;
    void set_clock(double seconds) { clock_ = seconds; }

private:
    uint64_t state_;
    double clock_;
};

// The error of a wall clock that reads a time before the Unix epoch.
Error clock_before_epoch_error();

}  // namespace velmora::store
