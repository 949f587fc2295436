// updpack: packs payload files into an update archive and lists an archive's members.
// Exit status: 0 done, 1 refused or failed (the reason on stderr), 2 wrong usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive_format.h"

static const char kUsage[] =
    "Usage: updpack pack [--narrow-slots] ARCHIVE FILE...\n"
    "       updpack list ARCHIVE\n"
    "       updpack --help\n"
    "\n"
    "pack  Writes ARCHIVE (the updater looks for UpdateData.dat) holding each FILE as a\n"
    "      member named by its base name, stored byte for byte, in the order given.\n"
    "      Name slots are 32 bytes wide (names up to 31 bytes); with --narrow-slots\n"
    "      16 bytes (names up to 15 bytes). Refuses, writing nothing, a name that is\n"
    "      too long or holds a backslash, two names equal apart from case, an empty\n"
    "      FILE (the updater takes a 0-byte member for a missing one), a FILE that is\n"
    "      not a regular file, and members beyond 32-bit positions. Each FILE is copied\n"
    "      in pieces, so memory does not grow with its size; one that changes size\n"
    "      while it is copied is refused. An existing ARCHIVE is replaced only when the\n"
    "      new one is written whole.\n"
    "list  Prints the members of ARCHIVE: offset in the data area, size, data position\n"
    "      in the file, and name. Warns on stderr about anything the updater would not\n"
    "      read whole, such as a member running past the end of the file.\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed, 2 wrong usage.\n";

static int usageError(const std::string& message)
{
    std::cerr << "updpack: " << message << "\nTry 'updpack --help'.\n";
    return 2;
}

static int failure(const std::string& message)
{
    std::cerr << "updpack: " << message << "\n";
    return 1;
}

static bool readWholeFile(const std::string& path, std::string* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad())
        return false;
    *bytes = contents.str();
    return true;
}

static std::string baseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The FILE arguments of pack, open for reading, each with the size it had when opened.
struct PackInput {
    std::string path;
    int fd;
    uint64_t size;
};

class PackInputs {
public:
    PackInputs() = default;
    PackInputs(const PackInputs&) = delete;
    PackInputs& operator=(const PackInputs&) = delete;
    ~PackInputs()
    {
        for (const PackInput& input : inputs_)
            close(input.fd);
    }

    // Opens and measures one FILE; "" or why it cannot be packed. Only a regular file has a
    // size known before it is read, which the directory at the archive's start needs.
    std::string add(const std::string& path)
    {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "cannot read '" + path + "': " + std::strerror(errno);
        struct stat status;
        std::string refusal;
        if (fstat(fd, &status) != 0)
            refusal = "cannot read '" + path + "': " + std::strerror(errno);
        else if (S_ISDIR(status.st_mode))
            refusal = "cannot read '" + path + "': it is a folder";
        else if (!S_ISREG(status.st_mode))
            refusal = "cannot read '" + path + "': not a regular file";
        if (!refusal.empty()) {
            close(fd);
            return refusal;
        }
        inputs_.push_back({path, fd, (uint64_t)status.st_size});
        return "";
    }

    const std::vector<PackInput>& all() const { return inputs_; }

private:
    std::vector<PackInput> inputs_;
};

// Members are copied through one buffer of this size, so that packing needs the same memory
// for a payload of 1 KiB as for one of 4 GiB.
static const size_t kPieceBytes = 4u << 20;

static bool writeAll(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= (size_t)written;
    }
    return true;
}

static ssize_t readSome(int fd, char* bytes, size_t count)
{
    ssize_t got;
    do
        got = read(fd, bytes, count);
    while (got < 0 && errno == EINTR);
    return got;
}

// Copies the input's bytes to the archive `out` (named archivePath); "" or why not. The
// directory already written names the size the file had when it was opened: a file that has
// grown or shrunk since is refused.
static std::string copyMember(const PackInput& input, int out, const std::string& archivePath,
                              std::vector<char>* buffer)
{
    uint64_t left = input.size;
    while (left > 0) {
        size_t want = left < buffer->size() ? (size_t)left : buffer->size();
        ssize_t got = readSome(input.fd, buffer->data(), want);
        if (got < 0)
            return "cannot read '" + input.path + "': " + std::strerror(errno);
        if (got == 0)
            break;
        if (!writeAll(out, buffer->data(), (size_t)got))
            return "cannot write '" + archivePath + "': " + std::strerror(errno);
        left -= (uint64_t)got;
    }
    char extra;
    if (left > 0 || readSome(input.fd, &extra, 1) != 0)
        return "'" + input.path + "' changed while it was packed (it had " +
               std::to_string(input.size) + " bytes when opened); nothing written";
    return "";
}

// Writes beside the archive first, so that a failed write leaves no cut archive behind and
// an existing one as it was: the header and directory, then each member copied from its file.
static int writeArchive(const std::string& path, const std::string& headerAndDirectory,
                        const PackInputs& inputs)
{
    std::string staging = path + ".part";
    int out = open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        return failure("cannot write '" + path + "': " + std::strerror(errno));
    std::string cannotWrite = "cannot write '" + path + "': ";
    std::vector<char> buffer(kPieceBytes);
    std::string problem;
    if (!writeAll(out, headerAndDirectory.data(), headerAndDirectory.size()))
        problem = cannotWrite + std::strerror(errno);
    for (size_t i = 0; problem.empty() && i < inputs.all().size(); ++i)
        problem = copyMember(inputs.all()[i], out, path, &buffer);
    // On disk before the name stands for it.
    if (problem.empty() && fsync(out) != 0)
        problem = cannotWrite + std::strerror(errno);
    if (close(out) != 0 && problem.empty())
        problem = cannotWrite + std::strerror(errno);
    if (problem.empty() && std::rename(staging.c_str(), path.c_str()) != 0)
        problem = cannotWrite + std::strerror(errno);
    if (problem.empty())
        return 0;
    std::remove(staging.c_str());
    return failure(problem);
}

static int pack(const std::vector<std::string>& arguments)
{
    unsigned slotWidth = kWideSlotWidth;
    size_t next = 0;
    for (; next < arguments.size() && arguments[next].compare(0, 2, "--") == 0; ++next) {
        if (arguments[next] == "--narrow-slots")
            slotWidth = kNarrowSlotWidth;
        else
            return usageError("pack: unknown option '" + arguments[next] + "'");
    }
    if (next == arguments.size())
        return usageError("pack: no ARCHIVE given");
    std::string archivePath = arguments[next++];

    PackInputs inputs;
    std::vector<PlannedMember> members;
    for (; next < arguments.size(); ++next) {
        std::string refusal = inputs.add(arguments[next]);
        if (!refusal.empty())
            return failure(refusal);
        members.push_back({baseName(arguments[next]), inputs.all().back().size});
    }

    std::string headerAndDirectory, error;
    if (!layOutDirectory(members, slotWidth, &headerAndDirectory, &error))
        return failure(error + "; nothing written");
    return writeArchive(archivePath, headerAndDirectory, inputs);
}

static int list(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return usageError("list: give exactly one ARCHIVE");
    std::string bytes;
    if (!readWholeFile(arguments[0], &bytes))
        return failure("cannot read '" + arguments[0] + "': " + std::strerror(errno));
    ArchiveListing listing;
    std::string error;
    if (!listArchive(bytes, &listing, &error))
        return failure(arguments[0] + ": " + error);
    std::cout << arguments[0] << ": " << formatListing(listing);
    std::cout.flush();
    for (const std::string& warning : listing.warnings)
        std::cerr << "updpack: warning: " << arguments[0] << ": " << warning << "\n";
    return std::cout ? 0 : 1;
}

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string& argument : arguments)
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return 0;
        }
    if (arguments.empty())
        return usageError("no command given");
    std::string command = arguments[0];
    arguments.erase(arguments.begin());
    if (command == "pack")
        return pack(arguments);
    if (command == "list")
        return list(arguments);
    return usageError("unknown command '" + command + "'");
}
