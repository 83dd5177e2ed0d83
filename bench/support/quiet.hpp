#pragma once

// What benchmarks that start child processes share.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace velmora::bench {

// The children's terminal output would mix into the report: it goes to /dev/null meanwhile.
class Quiet {
public:
    Quiet() : out_(::dup(1)), err_(::dup(2)) {
        std::cout.flush();
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(null);
    }
    ~Quiet() {
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
    }

private:
    int out_, err_;
};

}  // namespace velmora::bench
