// For native tests that go past the platform layer, as another program would: changing a
// file's permission bits, writing into a file held open.
#ifndef TESTS_SUPPORT_HOST_PATH_H
#define TESTS_SUPPORT_HOST_PATH_H

#include <filesystem>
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

// The names in a folder, read past the layer; none when it cannot be read.
inline size_t folderEntries(const std::string& windowsPath)
{
    std::error_code ignored;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(hostPathOf(windowsPath), ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}

#endif
