#include "delta_member_builder.h"

#include "sha256.h"
#include "vcdiff_builder.h"

// The updater's own SHA-256 (held to the published vectors by its tests), which calls nothing
// of the system: the fault sweeps build members where no system call may be made yet.
static std::string digestOf(const std::string& bytes)
{
    Sha256 sha = {};
    sha256Start(&sha);
    sha256Add(&sha, bytes.data(), (DWORD)bytes.size());
    BYTE digest[kSha256Size];
    sha256Finish(&sha, digest);
    return std::string((const char*)digest, kSha256Size);
}

static std::string le32(size_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += (char)((value >> (8 * i)) & 0xFF);
    return bytes;
}

std::string simpleDelta(const std::string& old, const std::string& made)
{
    size_t shared = 0;
    while (shared < old.size() && shared < made.size() && old[shared] == made[shared])
        ++shared;
    WindowBuilder window;
    window.indicator = 0x01;
    window.segment = old;
    window.segmentSize = old.size();
    window.segmentPosition = 0;
    if (shared >= 4)
        window.copy(shared, 0, 0, 0);
    else
        shared = 0;
    if (shared < made.size())
        window.add(made.substr(shared));
    return vcdiffHeader() + windowBytes(window);
}

std::string deltaMemberOf(const std::string& old, const std::string& made, std::string vcdiff)
{
    if (vcdiff.empty())
        vcdiff = simpleDelta(old, made);
    return "UPDDELTA" + le32(1) + digestOf(old) + le32(old.size()) + digestOf(made) +
           le32(made.size()) + vcdiff;
}
