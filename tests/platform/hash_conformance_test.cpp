// SHA-256 through CryptoAPI as the tests rely on it for their reference digests, on the host
// layer and under Wine alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"

namespace {

// Each byte becomes two lowercase hex digits, high nibble first. For example, 0xba gives
// digits[11] = 'b' and then digits[10] = 'a'. A length of zero gives an empty string.
std::string hex(const BYTE* bytes, DWORD length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// A SHA-256 hash of the system's provider, released when the object goes.
class Sha256Hash {
public:
    // Both steps are non-fatal expectations that report GetLastError. A failed step leaves its
    // handle at the zero it started with, and value() then shows the failure as text instead of
    // aborting the test.
    Sha256Hash()
    {
        EXPECT_TRUE(CryptAcquireContextA(&provider_, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
            << "error " << GetLastError();
        EXPECT_TRUE(CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_))
            << "error " << GetLastError();
    }
    // The hash is destroyed before the provider it was created on. A zero handle is skipped, so a
    // failed constructor adds no second, misleading failure here.
    ~Sha256Hash()
    {
        if (hash_) {
            EXPECT_TRUE(CryptDestroyHash(hash_));
        }
        if (provider_) {
            EXPECT_TRUE(CryptReleaseContext(provider_, 0));
        }
    }
    // A copy would destroy the same hash and release the same provider a second time.
    Sha256Hash(const Sha256Hash&) = delete;
    Sha256Hash& operator=(const Sha256Hash&) = delete;

    HCRYPTHASH handle() const { return hash_; }

    // The value in hex; "<failed: error>" when it cannot be taken.
    std::string value()
    {
        // 32 bytes is the SHA-256 digest size. `length` goes in as the room available and comes
        // back as the size written, which is what hex() prints.
        BYTE digest[32] = {};
        DWORD length = sizeof digest;
        // Taking HP_HASHVAL finishes the hash: later data is refused, but the value can be read
        // again. The error text makes EXPECT_EQ show the failure code where the digest would be.
        if (!CryptGetHashParam(hash_, HP_HASHVAL, digest, &length, 0))
            return "<failed: " + std::to_string(GetLastError()) + ">";
        return hex(digest, length);
    }

private:
    HCRYPTPROV provider_ = 0;
    HCRYPTHASH hash_ = 0;
};

// `total` bytes of 'a' in pieces of uneven sizes, a zero-length piece among them.
std::vector<std::string> unevenPiecesOfA(size_t total)
{
    // The pieces cycle through these sizes, including a zero-length piece and sizes just under, at
    // and over the 64-byte SHA-256 block. One cycle totals 70829 bytes.
    static const size_t sizes[] = {1, 0, 63, 64, 65, 1000, 4093, 65536, 7};
    std::vector<std::string> pieces;
    for (size_t done = 0, i = 0; done < total; ++i) {
        size_t size = sizes[i % (sizeof sizes / sizeof sizes[0])];
        // The last piece is clipped so the pieces sum to exactly `total`. For 1000000, 14 full
        // cycles give 991606 bytes, the next cycle reaches 996892 at the 4093 piece, and 65536 is
        // cut to 3108. A total of 0 gives no pieces.
        if (size > total - done)
            size = total - done;
        pieces.push_back(std::string(size, 'a'));
        done += size;
    }
    return pieces;
}

// The published test vectors of SHA-256 (FIPS 180-2).
TEST(HashConformance, Sha256OfThePublishedVectors)
{
    // Each row gives a trace label, the pieces fed to CryptHashData in order, and the expected
    // lowercase hex digest. The first two rows share a digest, so a zero-length piece must leave
    // the state untouched.
    struct Case {
        const char* label;
        std::vector<std::string> pieces;
        const char* digest;
    } cases[] = {
        {"no data at all", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"one empty piece",
         {""},
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", {"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc in three pieces",
         {"a", "b", "c"},
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits",
         {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"},
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"one million a in uneven pieces", unevenPiecesOfA(1000000),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new hash for each case, so no state carries from one row to the next.
        Sha256Hash hash;
        // ASSERT stops the whole test at the first refused piece, so the remaining rows are not
        // run.
        for (const std::string& piece : c.pieces)
            ASSERT_TRUE(
                CryptHashData(hash.handle(), (const BYTE*)piece.data(), (DWORD)piece.size(), 0))
                << "a piece of " << piece.size() << " bytes, error " << GetLastError();
        EXPECT_EQ(hash.value(), c.digest);
    }
}

TEST(HashConformance, ValueLengthAndNoMoreDataAfterIt)
{
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    Sha256Hash hash;
    ASSERT_TRUE(CryptHashData(hash.handle(), (const BYTE*)"abc", 3, 0));

    // The 40-byte buffer is larger than the digest, so the returned length shows the value's own
    // size and not the buffer's.
    BYTE digest[40] = {};
    DWORD length = 31;
    // This marker is set first so that an error code left over from an earlier call cannot satisfy
    // the check.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CryptGetHashParam(hash.handle(), HP_HASHVAL, digest, &length, 0))
        << "room for 31 bytes";
    // A buffer that is too small fails with ERROR_MORE_DATA and reports the 32 bytes needed. The
    // call at 126 still gets the correct value, so this refusal leaves the hash usable.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(length, 32u) << "the length needed";

    length = sizeof digest;
    ASSERT_TRUE(CryptGetHashParam(hash.handle(), HP_HASHVAL, digest, &length, 0))
        << "error " << GetLastError();
    EXPECT_EQ(length, 32u) << "room for 40 bytes, a value of 32";
    EXPECT_EQ(hex(digest, length), abc);

    // Once the value has been taken, any further data is refused with NTE_BAD_HASH_STATE, even
    // zero bytes.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CryptHashData(hash.handle(), (const BYTE*)"d", 1, 0)) << "data after the value";
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_HASH_STATE);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CryptHashData(hash.handle(), (const BYTE*)"", 0, 0)) << "none after the value";
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_HASH_STATE);
    EXPECT_EQ(hash.value(), abc) << "the value taken again";
}

TEST(HashConformance, UnknownProviderTypeAndAlgorithm)
{
    HCRYPTPROV provider = 0;
    SetLastError(0xdeadbeef);
    // 999 is no defined provider type.
    EXPECT_FALSE(CryptAcquireContextA(&provider, NULL, NULL, 999, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_PROV_TYPE_NOT_DEF) << "provider type 999";

    ASSERT_TRUE(CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    SetLastError(0xdeadbeef);
    // 0x1234 stands here as an algorithm id the provider does not know.
    EXPECT_FALSE(CryptCreateHash(provider, 0x1234, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_ALGID) << "algorithm 0x1234";
    // The refused CryptCreateHash gave no hash, so only the context needs releasing.
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

}  // namespace
