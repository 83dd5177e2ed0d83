#pragma once

#include <string>

namespace velmora {

// A random (version 4) UUID in its 36-character lower-case hyphenated text, from getrandom.
std::string uuid_v4();

// The text form of 16 bytes with the version-4 and variant bits set (seeded generators of
// tests and tools feed their own bytes through this).
std::string uuid_v4_from_bytes(const unsigned char (&bytes)[16]);

}  // namespace velmora
