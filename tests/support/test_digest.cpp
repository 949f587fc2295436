/*
 * Computes a SHA-256 digest through the CryptoAPI: a verify-only provider context, a SHA-256 hash
 * object fed the whole string, then the 32-byte value read back. The hash and provider are
 * released in reverse order of acquisition.
 */
#include "test_digest.h"

#include <gtest/gtest.h>

#include "platform.h"

std::string sha256Of(const std::string& data)
{
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[32] = {};
    DWORD length = sizeof digest;
    bool done = CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
                CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                CryptHashData(hash, (const BYTE*)data.data(), (DWORD)data.size(), 0) &&
                CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) && length == 32;
    EXPECT_TRUE(done) << "SHA-256 of a fixture could not be computed";
    if (hash)
        CryptDestroyHash(hash);
    if (provider)
        CryptReleaseContext(provider, 0);
    return std::string((const char*)digest, sizeof digest);
}
