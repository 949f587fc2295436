// For native tests that go past the platform layer, as another program would: changing a
// file's permission bits, writing into a file held open.
#ifndef TESTS_SUPPORT_HOST_PATH_H
#define TESTS_SUPPORT_HOST_PATH_H

#include <string>

// The host file system's path of a Windows path that the tests made without a drive letter
// (the host layer's mapping of backslashes to slashes).
inline std::string hostPathOf(std::string windowsPath)
{
    for (char& c : windowsPath)
        if (c == '\\')
            c = '/';
    return windowsPath;
}

#endif
