#include "velmora/base/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmora {

std::string uuid_v4_from_bytes(const unsigned char (&in)[16]) {
    unsigned char b[16];
    for (int i = 0; i < 16; ++i) b[i] = in[i];
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0f];
    }
    return out;
}

std::string uuid_v4() {
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The kernel's generator does not fail once it is seeded; ids must never repeat.
            std::fputs("getrandom failed while making a UUID\n", stderr);
            std::abort();
        }
        got += static_cast<size_t>(n);
    }
    return uuid_v4_from_bytes(b);
}

}  // namespace velmora
