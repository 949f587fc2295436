// CryptoAPI on the host layer: contexts and hashes counted until released, what the layer's
// provider refuses, and when a hash is finished.
#include <gtest/gtest.h>

#include <functional>

#include "host_control.h"

namespace {

// Resets around each test. As 414 shows, a reset does not release crypto handles that are still
// held.
class HostCrypto : public ::testing::Test {
protected:
    void SetUp() override { hostReset(); }
    void TearDown() override { hostReset(); }
};

TEST_F(HostCrypto, ContextsAndHashesCountAsHandlesUntilReleased)
{
    unsigned before = hostOpenHandles();
    HCRYPTPROV provider = 0;
    HCRYPTHASH first = 0, second = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &first));
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &second));
    // The context and each of the two hashes count as one handle: three in all.
    EXPECT_EQ(hostOpenHandles(), before + 3);

    SetLastError(0xdeadbeef);
    // CloseHandle refuses a hash and leaves the count unchanged; only CryptDestroyHash lowers it,
    // as 409 shows.
    EXPECT_FALSE(CloseHandle((HANDLE)first)) << "a hash is no kernel object";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CryptDestroyHash(first));
    EXPECT_EQ(hostOpenHandles(), before + 2);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CryptDestroyHash(first)) << "destroyed twice";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    hostReset();
    EXPECT_EQ(hostOpenHandles(), before + 2) << "a reset leaves them held";
    // Releasing the context also frees `second`, the hash still open on it, bringing the count
    // back to `before`.
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    EXPECT_EQ(hostOpenHandles(), before) << "the context takes its hashes with it";
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CryptHashData(second, (const BYTE*)"a", 1, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << "its hash is invalid";
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &second));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << "a released context";
}

TEST_F(HostCrypto, OnlyWhatTheUpdaterAsksForIsGiven)
{
    // These are the two error codes the provider returns for unsupported flags and for an
    // unsupported parameter type.
    const DWORD badFlags = 0x80090009u, badType = 0x8009000Au;
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
    HCRYPTPROV otherProvider = 0;
    HCRYPTHASH otherHash = 0;
    BYTE value[32];
    DWORD length = sizeof value;
    // Each row is a request the provider refuses and the error it must set. The rows share
    // otherProvider and otherHash, so 466 and 467 can check that no refused call wrote a handle.
    struct Case {
        const char* label;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"another provider type (PROV_RSA_FULL)",
         [&] { return CryptAcquireContextA(&otherProvider, NULL, NULL, 1, CRYPT_VERIFYCONTEXT); },
         NTE_PROV_TYPE_NOT_DEF},
        {"a context with a key container",
         [&] { return CryptAcquireContextA(&otherProvider, NULL, NULL, PROV_RSA_AES, 0); },
         badFlags},
        {"a named container",
         [&] {
             return CryptAcquireContextA(&otherProvider, "keys", NULL, PROV_RSA_AES,
                                         CRYPT_VERIFYCONTEXT);
         },
         ERROR_INVALID_PARAMETER},
        {"another algorithm (MD5)",
         [&] { return CryptCreateHash(provider, 0x8003, 0, 0, &otherHash); }, NTE_BAD_ALGID},
        {"a hash with flags", [&] { return CryptHashData(hash, value, 1, 1); }, badFlags},
        {"another parameter",
         [&] { return CryptGetHashParam(hash, 4 /* HP_HASHSIZE */, value, &length, 0); }, badType},
        {"a release with flags", [&] { return CryptReleaseContext(provider, 1); }, badFlags},
    };
    for (const Case& c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(c.call()) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
    }
    EXPECT_EQ(otherProvider, 0u);
    EXPECT_EQ(otherHash, 0u);
    EXPECT_TRUE(CryptDestroyHash(hash));
    // The release with flags was refused without releasing anything, so this plain release still
    // succeeds.
    EXPECT_TRUE(CryptReleaseContext(provider, 0)) << "the refused release released nothing";
}

// As the system's provider does (seen under Wine): asking only for the length finishes the
// hash as well.
TEST_F(HostCrypto, AskingTheLengthFinishesTheHash)
{
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
    DWORD length = 0;
    // A NULL buffer asks only for the length. It succeeds with 32 bytes and still finishes the
    // hash, so the data at 484 is refused.
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, NULL, &length, 0));
    EXPECT_EQ(length, 32u);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CryptHashData(hash, (const BYTE*)"abc", 3, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_HASH_STATE);
    // Cleanup only; the results are not checked.
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
}

TEST_F(HostCrypto, CallsNoteAdvapi32)
{
    hostRequireBoundDlls();
    HCRYPTPROV provider = 0;
    CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    CryptReleaseContext(provider, 0);
    // Both calls are logged in the order they were made, each prefixed with advapi32.dll.
    EXPECT_EQ(hostCallsBeforeBinding(),
              (std::vector<std::string>{"advapi32.dll CryptAcquireContextA",
                                        "advapi32.dll CryptReleaseContext"}));
}

}  // namespace
