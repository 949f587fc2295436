// SHA-256 for the tests' own fixtures, through the platform's hashing calls (whose results the
// platform conformance test holds against the published test vectors).
#ifndef TESTS_SUPPORT_TEST_DIGEST_H
#define TESTS_SUPPORT_TEST_DIGEST_H

#include <string>

// The 32 bytes of the SHA-256 of `data`. Fails the test when it cannot be computed.
std::string sha256Of(const std::string& data);

#endif
