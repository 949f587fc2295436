// SHA-256 through the system's own provider (CryptoAPI, PROV_RSA_AES), present from Windows XP
// SP3 on. Where it is missing the calls fail, and whoever relies on a digest must refuse.
#ifndef REPLACE_SHA256_H
#define REPLACE_SHA256_H

#include "platform.h"

enum { kSha256Size = 32 };

// One hash under way: the provider's context and the hash object, both 0 when not held.
struct Sha256 {
    HCRYPTPROV provider;
    HCRYPTHASH hash;
};

// Starts a hash. 1 on success; 0 when the system cannot compute SHA-256 (no such provider or
// algorithm), with nothing held.
int sha256Start(Sha256* sha);
// Adds `size` bytes. 0 when the provider refuses them; the hash is still held.
int sha256Add(Sha256* sha, const void* data, DWORD size);
// Takes the digest and releases the hash. 0 when the digest cannot be had.
int sha256Finish(Sha256* sha, BYTE digest[kSha256Size]);
// Releases a hash that is not finished; does nothing for one not held.
void sha256Abandon(Sha256* sha);

// 1 when the two digests are equal.
int sha256Equal(const BYTE* a, const BYTE* b);

#endif
