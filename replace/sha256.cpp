#include "sha256.h"

int sha256Start(Sha256* sha)
{
    sha->provider = 0;
    sha->hash = 0;
    if (!CryptAcquireContextA(&sha->provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        sha->provider = 0;
        return 0;
    }
    if (!CryptCreateHash(sha->provider, CALG_SHA_256, 0, 0, &sha->hash)) {
        DWORD error = GetLastError();
        sha->hash = 0;
        sha256Abandon(sha);
        SetLastError(error);
        return 0;
    }
    return 1;
}

int sha256Add(Sha256* sha, const void* data, DWORD size)
{
    return CryptHashData(sha->hash, (const BYTE*)data, size, 0) ? 1 : 0;
}

int sha256Finish(Sha256* sha, BYTE digest[kSha256Size])
{
    DWORD length = kSha256Size;
    int taken = CryptGetHashParam(sha->hash, HP_HASHVAL, digest, &length, 0) &&
                length == kSha256Size;
    DWORD error = GetLastError();
    sha256Abandon(sha);
    SetLastError(error);
    return taken;
}

void sha256Abandon(Sha256* sha)
{
    if (sha->hash)
        CryptDestroyHash(sha->hash);
    if (sha->provider)
        CryptReleaseContext(sha->provider, 0);
    sha->hash = 0;
    sha->provider = 0;
}

int sha256Equal(const BYTE* a, const BYTE* b)
{
    // Not secret: the digests are public, so no constant-time comparison is needed.
    for (int i = 0; i < kSha256Size; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}
