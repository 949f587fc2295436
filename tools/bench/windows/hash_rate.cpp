// One SHA-256 pass over files, the way a 32-bit Windows program under Wine does it with
// CryptoAPI (PROV_RSA_AES): each file read in pieces of the updater's own size
// (REPLACE_PIECE_SIZE, taken from its header so that the two cannot drift apart), and every
// piece hashed. The pass is timed inside the program, so Wine's start-up is not in it.
//
// Usage: hash_rate FILE...
// Prints one line per file, tab-separated: the digest in hex, the byte count, the seconds of
// the pass (reads and hashing), and the seconds of those spent in CryptHashData alone.
#include <windows.h>
#include <wincrypt.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <vector>

#include "piece_copy.h"

namespace {

const DWORD kPieceSize = REPLACE_PIECE_SIZE;

double now()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

int fail(const char* what, const wchar_t* path)
{
    fprintf(stderr, "hash_rate: %s %ls (error %lu)\n", what, path, GetLastError());
    return 1;
}

int hashFile(const wchar_t* path, std::vector<BYTE>& piece)
{
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    if (!CryptAcquireContextW(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
        !CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash))
        return fail("no SHA-256 provider for", path);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return fail("cannot open", path);
    unsigned long long bytes = 0;
    double hashing = 0;
    const double started = now();
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, piece.data(), kPieceSize, &got, NULL))
            return fail("cannot read", path);
        if (got == 0)
            break;
        const double before = now();
        if (!CryptHashData(hash, piece.data(), got, 0))
            return fail("cannot hash", path);
        hashing += now() - before;
        bytes += got;
    }
    BYTE digest[32];
    DWORD length = sizeof digest;
    if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0))
        return fail("no digest for", path);
    const double seconds = now() - started;
    CloseHandle(file);
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    for (BYTE b : digest)
        printf("%02x", b);
    printf("\t%llu\t%.6f\t%.6f\n", bytes, seconds, hashing);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2) {
        fprintf(stderr, "usage: hash_rate FILE...\n");
        return 2;
    }
    std::vector<BYTE> piece(kPieceSize);
    for (int i = 1; i < argc; ++i)
        if (hashFile(argv[i], piece) != 0)
            return 1;
    return 0;
}
