// One SHA-256 pass over files, the way a 32-bit Windows program under Wine does it: by
// CryptoAPI (PROV_RSA_AES), or by the updater's own SHA-256 (replace/sha256.h) with the
// processor's SHA extensions or with its portable code. Each file is read in pieces of the
// updater's own size (REPLACE_PIECE_SIZE, taken from its header so that the two cannot drift
// apart), and every piece hashed. The pass is timed inside the program, so Wine's start-up is
// not in it.
//
// Usage: hash_rate [--by cryptoapi|updater|portable] FILE...
//   cryptoapi (the default)  CryptoAPI
//   updater                  the updater's SHA-256 as it runs: the extensions where the
//                            processor has them, else the portable code
//   portable                 the updater's portable code
// Prints one line per file, tab-separated: the digest in hex, the byte count, the seconds of
// the pass (reads and hashing), and the seconds of those spent hashing alone. The way taken is
// named on stderr.
#include <windows.h>
#include <wincrypt.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <vector>

#include "piece_copy.h"
#include "sha256.h"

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

// One hash under way, by CryptoAPI or by the updater's SHA-256.
struct Hash {
    bool cryptoApi;
    HCRYPTPROV provider;
    HCRYPTHASH hash;
    Sha256 own;
};

bool start(Hash* hash, bool cryptoApi)
{
    *hash = Hash{};
    hash->cryptoApi = cryptoApi;
    if (!cryptoApi)
        return sha256Start(&hash->own);
    return CryptAcquireContextW(&hash->provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
           CryptCreateHash(hash->provider, CALG_SHA_256, 0, 0, &hash->hash);
}

bool add(Hash* hash, const BYTE* data, DWORD size)
{
    if (!hash->cryptoApi)
        return sha256Add(&hash->own, data, size);
    return CryptHashData(hash->hash, data, size, 0);
}

bool finish(Hash* hash, BYTE digest[32])
{
    if (!hash->cryptoApi)
        return sha256Finish(&hash->own, digest);
    DWORD length = 32;
    bool taken = CryptGetHashParam(hash->hash, HP_HASHVAL, digest, &length, 0);
    CryptDestroyHash(hash->hash);
    CryptReleaseContext(hash->provider, 0);
    return taken;
}

int hashFile(const wchar_t* path, std::vector<BYTE>& piece, bool cryptoApi)
{
    Hash hash;
    if (!start(&hash, cryptoApi))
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
        if (!add(&hash, piece.data(), got))
            return fail("cannot hash", path);
        hashing += now() - before;
        bytes += got;
    }
    BYTE digest[32];
    if (!finish(&hash, digest))
        return fail("no digest for", path);
    const double seconds = now() - started;
    CloseHandle(file);
    for (BYTE b : digest)
        printf("%02x", b);
    printf("\t%llu\t%.6f\t%.6f\n", bytes, seconds, hashing);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    int first = 1;
    bool cryptoApi = true;
    if (argc > 2 && wcscmp(argv[1], L"--by") == 0) {
        first = 3;
        cryptoApi = wcscmp(argv[2], L"cryptoapi") == 0;
        if (!cryptoApi && wcscmp(argv[2], L"updater") != 0 && wcscmp(argv[2], L"portable") != 0)
            first = argc;
        sha256UsePortable(wcscmp(argv[2], L"portable") == 0);
    }
    if (first >= argc) {
        fprintf(stderr, "usage: hash_rate [--by cryptoapi|updater|portable] FILE...\n");
        return 2;
    }
    fprintf(stderr, "hash_rate: %s\n",
            cryptoApi                ? "CryptoAPI"
            : sha256UsesExtensions() ? "the updater's SHA-256, the processor's SHA extensions"
                                     : "the updater's SHA-256, the portable code");
    std::vector<BYTE> piece(kPieceSize);
    for (int i = first; i < argc; ++i)
        if (hashFile(argv[i], piece, cryptoApi) != 0)
            return 1;
    return 0;
}
