// CryptoAPI's SHA-256 with libcrypto: provider contexts and hash objects in the handle table.
#include <openssl/evp.h>

#include <cstring>

#include "host_internal.h"

// Not in the seam: the provider's errors for flags, parameters and keys it does not take.
static const DWORD nteBadKey = 0x80090003u;
// The provider's codes for flags it does not take and for a hash parameter it does not know.
static const DWORD nteBadFlags = 0x80090009u;
static const DWORD nteBadType = 0x8009000Au;

// Bytes in a SHA-256 value, the only algorithm the hashes take.
static const DWORD sha256Size = 32;

// The provider is kept so that releasing it can destroy its hashes, and value holds the digest
// once the context has been finished.
struct Hash {
    HCRYPTPROV provider;
    EVP_MD_CTX* context;  // null once the value is taken
    BYTE value[sha256Size];
};
// Keyed by the handle value from the shared table, which also holds a CryptHash entry for each
// key.
static std::map<HCRYPTHASH, Hash> hashes;

static void noteCall(const char* name)
{
    hostNoteDllCall("advapi32.dll", name);
}

// The hash of a handle; null, with the last error, for one that is no live hash.
static Hash* findHash(HCRYPTHASH handle)
{
    auto found = hashes.find(handle);
    // An unknown handle, including one already destroyed, gives ERROR_INVALID_PARAMETER.
    if (found == hashes.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &found->second;
}

static void destroyHash(HCRYPTHASH handle)
{
    auto found = hashes.find(handle);
    if (found != hashes.end()) {
        // The context is null once the value has been taken, and freeing a null context does
        // nothing in libcrypto.
        EVP_MD_CTX_free(found->second.context);
        hashes.erase(found);
    }
    // The table entry is removed even when the map had no entry for the handle.
    hostRemoveHandle((HANDLE)handle);
}

BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                                 DWORD providerType, DWORD flags)
{
    noteCall("CryptAcquireContextA");
    if (hostEnterCall(HostCall::CryptAcquireContextA, container).fails)
        return FALSE;
    // The updater names no container and no provider: the system's own for the type.
    if (!provider || container || providerName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only PROV_RSA_AES is accepted, and the flags must be exactly CRYPT_VERIFYCONTEXT with no
    // other bits set.
    if (providerType != PROV_RSA_AES) {
        SetLastError(NTE_PROV_TYPE_NOT_DEF);
        return FALSE;
    }
    if (flags != CRYPT_VERIFYCONTEXT) {
        SetLastError(nteBadFlags);
        return FALSE;
    }
    HostHandle handle = {HostHandleKind::CryptProvider, -1, 0, 0, 0, 0, 0, 0};
    *provider = (HCRYPTPROV)hostAddHandle(handle);
    return TRUE;
}

BOOL WINAPI CryptReleaseContext(HCRYPTPROV provider, DWORD flags)
{
    noteCall("CryptReleaseContext");
    if (hostEnterCall(HostCall::CryptReleaseContext, nullptr).fails)
        return FALSE;
    // The handle is checked before the flags, so a bad handle with bad flags reports
    // ERROR_INVALID_PARAMETER.
    if (!hostFindHandle((HANDLE)provider, HostHandleKind::CryptProvider)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags != 0) {
        SetLastError(nteBadFlags);
        return FALSE;
    }
    // The context's hashes become invalid with it.
    std::vector<HCRYPTHASH> orphans;
    // The handles are collected first because destroyHash erases from the map being walked.
    for (const auto& entry : hashes)
        if (entry.second.provider == provider)
            orphans.push_back(entry.first);
    for (HCRYPTHASH orphan : orphans)
        destroyHash(orphan);
    hostRemoveHandle((HANDLE)provider);
    return TRUE;
}

BOOL WINAPI CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                            HCRYPTHASH* hash)
{
    noteCall("CryptCreateHash");
    if (hostEnterCall(HostCall::CryptCreateHash, nullptr).fails)
        return FALSE;
    // Checks run in this order, so the first failing one decides the error: output pointer and
    // provider, then algorithm, key and flags.
    if (!hash || !hostFindHandle((HANDLE)provider, HostHandleKind::CryptProvider)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (algorithm != CALG_SHA_256) {
        SetLastError(NTE_BAD_ALGID);
        return FALSE;
    }
    if (key != 0) {
        SetLastError(nteBadKey);
        return FALSE;
    }
    if (flags != 0) {
        SetLastError(nteBadFlags);
        return FALSE;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // A failed allocation or initialisation is reported as out of memory, and any context is
    // freed.
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    HostHandle handle = {HostHandleKind::CryptHash, -1, 0, 0, 0, 0, 0, 0};
    HCRYPTHASH value = (HCRYPTHASH)hostAddHandle(handle);
    hashes[value] = Hash{provider, context, {}};
    *hash = value;
    return TRUE;
}

BOOL WINAPI CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags)
{
    noteCall("CryptHashData");
    if (hostEnterCall(HostCall::CryptHashData, nullptr).fails)
        return FALSE;
    Hash* state = findHash(hash);
    if (!state)
        return FALSE;
    if (flags != 0) {
        SetLastError(nteBadFlags);
        return FALSE;
    }
    // Once the value has been taken, no more data can be added.
    if (!state->context) {
        SetLastError(NTE_BAD_HASH_STATE);
        return FALSE;
    }
    // A length of 0 is accepted with null data and leaves the hash unchanged.
    if (length > 0 && !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (length > 0 && EVP_DigestUpdate(state->context, data, length) != 1) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length,
                              DWORD flags)
{
    noteCall("CryptGetHashParam");
    if (hostEnterCall(HostCall::CryptGetHashParam, nullptr).fails)
        return FALSE;
    Hash* state = findHash(hash);
    if (!state)
        return FALSE;
    if (!length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags != 0) {
        SetLastError(nteBadFlags);
        return FALSE;
    }
    if (parameter != HP_HASHVAL) {
        SetLastError(nteBadType);
        return FALSE;
    }
    // Any request for the value finishes the hash, one that only asks its length or has too
    // little room included, as the system's provider does.
    if (state->context) {
        unsigned int size = 0;
        int finished = EVP_DigestFinal_ex(state->context, state->value, &size);
        EVP_MD_CTX_free(state->context);
        state->context = nullptr;
        if (finished != 1 || size != sha256Size) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    // The caller's room is read before *length is overwritten with the value's size.
    DWORD room = *length;
    *length = sha256Size;
    // With null data the call only asks for the length, and it succeeds with 32.
    if (!data)
        return TRUE;
    // Example: room 16 gives *length 32 and ERROR_MORE_DATA; the hash is already finished, so a
    // second call with room 32 copies the stored value.
    if (room < sha256Size) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(data, state->value, sha256Size);
    return TRUE;
}

BOOL WINAPI CryptDestroyHash(HCRYPTHASH hash)
{
    noteCall("CryptDestroyHash");
    if (hostEnterCall(HostCall::CryptDestroyHash, nullptr).fails)
        return FALSE;
    // Destroying a hash a second time fails with ERROR_INVALID_PARAMETER.
    if (!findHash(hash))
        return FALSE;
    destroyHash(hash);
    return TRUE;
}
