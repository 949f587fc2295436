// Files and folders on the host file system, with Windows paths, share modes, the read-only
// attribute and Windows error codes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "host_internal.h"

// Not in the seam: only this layer gives it.
static const DWORD errorNotSameDevice = 17;
static const DWORD errorTooManyOpenFiles = 4;
static const DWORD errorDirectory = 267;  // a path that names a file where a folder is asked

// --- Paths ---------------------------------------------------------------------------------

static std::map<char, std::string> drives;
// The folder GetTempPathA gives; empty: none.
static std::string tempFolder;

// The free bytes GetDiskFreeSpaceExA gives while the tests have set them.
static bool freeBytesSet;
// Read only while freeBytesSet is true; hostResetFiles clears that flag and leaves this value,
// which the next hostSetDiskFreeBytes overwrites.
static ULONGLONG freeBytes;

void hostMapDrive(char letter, const std::string& hostFolder)
{
    // Keys are stored upper-case, and hostPathFrom932 clears bit 0x20 of the drive letter before
    // its lookup, so a mapping made for 'c' serves both "c:\..." and "C:\...". Mapping a letter
    // again replaces its folder.
    if (letter >= 'a' && letter <= 'z')
        letter = (char)(letter - 'a' + 'A');
    drives[letter] = hostFolder;
}

void hostSetDiskFreeBytes(ULONGLONG bytes)
{
    freeBytesSet = true;
    freeBytes = bytes;
}

void hostSetTempFolder(const std::string& path)
{
    tempFolder = path;
}

// Forgets the drives, the temp folder and the free-bytes override; handles already open keep their
// descriptors.
void hostResetFiles()
{
    drives.clear();
    tempFolder.clear();
    freeBytesSet = false;
}

// The host path of a Windows path in code page 932; false for an unmapped drive.
static bool hostPathFrom932(const char* path, std::string* host)
{
    // Cleared first, so a false return leaves `host` empty.
    host->clear();
    const unsigned char* p = (const unsigned char*)path;
    // `| 0x20` folds an ASCII capital to lower case for the range test. A path without "X:" is
    // translated as it stands, so "a\b" becomes the host-relative "a/b" and "\a" becomes "/a".
    if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') {
        auto drive = drives.find((char)(p[0] & ~0x20));
        if (drive == drives.end())
            return false;
        *host = drive->second;
        // Skips "X:". With C mapped to "/m", "C:\foo" gives "/m/foo" through the backslash below,
        // and "C:foo" gets the '/' added here, also "/m/foo".
        p += 2;
        if (*p != '\\' && *p != '/')
            *host += '/';
    }
    for (; *p; ++p) {
        // A double-byte character is copied as a pair, so a trail byte that equals '\\' stays as
        // it is and is not turned into '/'. A lead byte at the very end has no pair and is copied
        // alone.
        if (hostIsLeadByte(*p) && p[1]) {
            *host += (char)p[0];
            *host += (char)p[1];
            ++p;
        } else {
            *host += *p == '\\' ? '/' : (char)*p;
        }
    }
    return true;
}

// The host path of a path in the system code page, or of a UTF-16 path. False, with the last
// error set, for an empty path or an unmapped drive (ERROR_PATH_NOT_FOUND), or a character
// the host's code page 932 names cannot hold (ERROR_INVALID_NAME).
static bool toHostPath(const char* path, std::string* host)
{
    std::string cp932;
    // A null or empty path fails before any conversion.
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // A failed conversion to code page 932 is reported as ERROR_INVALID_NAME.
    if (!hostCanonicalPath(path, &cp932)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (!hostPathFrom932(cp932.c_str(), host)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

static bool toHostPath(LPCWSTR path, std::string* host)
{
    bool lacking;
    // `lacking` is tested only after the path is mapped, so an unmapped drive or empty text
    // reports ERROR_PATH_NOT_FOUND even when characters are also missing; with `lacking` set,
    // `host` is filled yet false is returned.
    std::string cp932 = hostBytesFrom(932, hostWideText(path, -1), &lacking);
    if (cp932.empty() || !hostPathFrom932(cp932.c_str(), host)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (lacking) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

// The host folder that holds the entry `host`.
static std::string parentFolder(const std::string& host)
{
    std::string folder = host;
    // Trailing slashes go first but a lone "/" stays: "/a/b/" gives "/a", "/a" gives "/", "name"
    // gives ".".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at position 0 keeps the root "/" rather than an empty string.
    folder.resize(slash == 0 ? 1 : slash);
    return folder;
}

// A missing entry: ERROR_FILE_NOT_FOUND when its folder exists, else ERROR_PATH_NOT_FOUND.
static DWORD missingError(const std::string& host)
{
    struct stat info;
    // stat follows symbolic links; the parent must exist and be a folder for the file-not-found
    // answer.
    return stat(parentFolder(host).c_str(), &info) == 0 && S_ISDIR(info.st_mode)
               ? ERROR_FILE_NOT_FOUND
               : ERROR_PATH_NOT_FOUND;
}

// The Windows error for a failed host call on `host`; `ioError` stands for EIO.
static DWORD errorFromErrno(int error, const std::string& host, DWORD ioError)
{
    // `host` is used only for ENOENT. Callers with no path pass "", whose parent is ".", so ENOENT
    // then becomes ERROR_FILE_NOT_FOUND.
    switch (error) {
    case ENOENT:
        return missingError(host);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EXDEV:
        return errorNotSameDevice;
    case EMFILE:
    case ENFILE:
        return errorTooManyOpenFiles;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EIO:
        return ioError;
    default:
        return ERROR_ACCESS_DENIED;  // EACCES, EPERM, EISDIR, EROFS and the rest
    }
}

static DWORD failWith(DWORD error)
{
    // Returns the error as well, so a caller can set and pass it on in one expression.
    SetLastError(error);
    return error;
}

// The read-only attribute: a regular file whose permission bits allow nobody to write.
static bool isReadOnly(const struct stat& info)
{
    // Only regular files qualify, so folders never get the read-only attribute. Mode 0444 is
    // read-only; 0644 is not, as its owner bit allows writing.
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A folder the user may not change, as when it belongs to another account: its permission
// bits allow nobody to write. No entry in it may be created, deleted or renamed, while its
// files may still be written; this holds for root too.
static bool folderRefusesChanges(const std::string& host)
{
    struct stat info;
    // The test looks at permission bits alone and not at who is calling, which is why it holds for
    // root too. It is made on the parent of `host`, the folder where the entry would be created,
    // deleted or renamed.
    return stat(parentFolder(host).c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// --- Share modes ---------------------------------------------------------------------------

// Whether an open with `access` and `share` (and delete access, for deleting or renaming)
// conflicts with a handle the layer holds on the same file.
static bool shareConflict(const struct stat& info, DWORD access, DWORD share, bool deleting)
{
    // Files are matched by device and inode, so a handle opened by another name of the same file,
    // such as a hard link, counts as well.
    bool conflict = false;
    hostForEachFileHandle((unsigned long long)info.st_dev, (unsigned long long)info.st_ino,
                          [&](const HostHandle& held) {
                              // The check runs both ways: the new access must be shared by the
                              // held handle, and the held handle's access must be shared by the
                              // new one. Example: held read with FILE_SHARE_READ only; a new
                              // GENERIC_WRITE open conflicts because the held share lacks
                              // FILE_SHARE_WRITE.
                              if (((access & GENERIC_READ) && !(held.share & FILE_SHARE_READ)) ||
                                  ((access & GENERIC_WRITE) && !(held.share & FILE_SHARE_WRITE)) ||
                                  (deleting && !(held.share & FILE_SHARE_DELETE)) ||
                                  ((held.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
                                  ((held.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)))
                                  conflict = true;
                          });
    return conflict;
}

static bool isHeld(const struct stat& info)
{
    bool held = false;
    // Any handle of the layer on the file counts, whatever its share mode.
    hostForEachFileHandle((unsigned long long)info.st_dev, (unsigned long long)info.st_ino,
                          [&](const HostHandle&) { held = true; });
    return held;
}

// --- Opening and closing -------------------------------------------------------------------

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                          DWORD creation, DWORD fileFlags, HANDLE)
{
    // The fault check comes first, so a faulted call fails before the path is even converted.
    if (hostEnterCall(HostCall::CreateFileA, path).fails)
        return INVALID_HANDLE_VALUE;
    std::string host;
    if (!toHostPath(path, &host)) {
        return INVALID_HANDLE_VALUE;
    }
    // Rejects dispositions outside CREATE_NEW..TRUNCATE_EXISTING and a truncation without write
    // access.
    if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING ||
        (creation == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    struct stat info;
    bool exists = stat(host.c_str(), &info) == 0;
    // A failure other than a missing entry, such as ENOTDIR for a file used as a folder, is
    // reported through errorFromErrno.
    if (!exists && errno != ENOENT) {
        failWith(errorFromErrno(errno, host, ERROR_READ_FAULT));
        return INVALID_HANDLE_VALUE;
    }
    bool truncates = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
    if (exists) {
        if (S_ISDIR(info.st_mode)) {
            // A folder cannot be opened as a file: CREATE_NEW reports that it exists, every other
            // disposition access denied.
            SetLastError(creation == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (creation == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        // A read-only file refuses truncation even when only GENERIC_READ is asked, as with
        // CREATE_ALWAYS.
        if (isReadOnly(info) && ((access & GENERIC_WRITE) || truncates)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // The new open's access and share are checked against every handle already held on the
        // file.
        if (shareConflict(info, access, share, false)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    } else if (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) {
        // A file that must exist but doesn't gives ERROR_FILE_NOT_FOUND when its folder exists,
        // else ERROR_PATH_NOT_FOUND.
        SetLastError(missingError(host));
        return INVALID_HANDLE_VALUE;
    } else if (folderRefusesChanges(host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    // Truncation needs a writable descriptor, so CREATE_ALWAYS with GENERIC_READ alone still opens
    // read-write.
    int flags = O_CLOEXEC | ((access & GENERIC_WRITE) || truncates ? O_RDWR : O_RDONLY);
    if (!exists)
        flags |= O_CREAT | (creation == CREATE_NEW ? O_EXCL : 0);
    // The new file's mode 0666 is further limited by the process umask.
    int fd = open(host.c_str(), flags, 0666);
    if (fd < 0) {
        failWith(errorFromErrno(errno, host, ERROR_READ_FAULT));
        return INVALID_HANDLE_VALUE;
    }
    // Refreshes `info` so that a file just created gets its own device and inode in the handle.
    fstat(fd, &info);
    // Only an existing regular file is truncated; a new file is already empty.
    if (truncates && exists && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
        DWORD error = errorFromErrno(errno, host, ERROR_WRITE_FAULT);
        close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (fileFlags & FILE_FLAG_DELETE_ON_CLOSE)
        unlink(host.c_str());
    // Access is masked to read and write, the only bits fileWithAccess and shareConflict test.
    HostHandle handle = {HostHandleKind::File,
                         fd,
                         access & (GENERIC_READ | GENERIC_WRITE),
                         share,
                         (unsigned long long)info.st_dev,
                         (unsigned long long)info.st_ino,
                         0,
                         0};
    HANDLE result = hostAddHandle(handle);
    // Opening an existing file with CREATE_ALWAYS or OPEN_ALWAYS reports ERROR_ALREADY_EXISTS on
    // success; every other success clears the last error.
    SetLastError(exists && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return result;
}

// --- Reading and writing -------------------------------------------------------------------

static HostHandle* fileWithAccess(HANDLE file, DWORD access)
{
    // A handle of another kind, such as a mutex or a search, is an invalid handle here.
    HostHandle* handle = hostFindHandle(file, HostHandleKind::File);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Passes when the handle holds any of the requested bits.
    if (!(handle->access & access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return handle;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED)
{
    // Zeroed before the fault check, so a faulted call reports 0 bytes read.
    if (read)
        *read = 0;
    HostCallEntry entry = hostEnterCall(HostCall::ReadFile, nullptr);
    if (entry.fails)
        return FALSE;
    HostHandle* handle = fileWithAccess(file, GENERIC_READ);
    if (!handle)
        return FALSE;
    // `entry.limit` caps one call's transfer, which is how hostInjectShortTransfer makes a short
    // read.
    if (count > entry.limit)
        count = entry.limit;
    DWORD done = 0;
    // Loops until `count` bytes arrive or read returns 0 at end of file; interrupted reads are
    // retried. A short count at end of file still returns TRUE.
    while (done < count) {
        ssize_t got = ::read(handle->fd, (char*)buffer + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // The bytes read before the error are reported along with the failure.
            if (read)
                *read = done;
            SetLastError(errorFromErrno(errno, "", ERROR_READ_FAULT));
            return FALSE;
        }
        if (got == 0)
            break;
        done += (DWORD)got;
    }
    if (read)
        *read = done;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED)
{
    if (written)
        *written = 0;
    HostCallEntry entry = hostEnterCall(HostCall::WriteFile, nullptr);
    if (entry.fails)
        return FALSE;
    HostHandle* handle = fileWithAccess(file, GENERIC_WRITE);
    if (!handle)
        return FALSE;
    if (count > entry.limit)
        count = entry.limit;
    DWORD done = 0;
    while (done < count) {
        ssize_t put = ::write(handle->fd, (const char*)buffer + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes would loop for ever, so it fails with ERROR_WRITE_FAULT; the bytes
        // already written stay reported.
        if (put <= 0) {
            if (written)
                *written = done;
            SetLastError(put < 0 ? errorFromErrno(errno, "", ERROR_WRITE_FAULT)
                                 : ERROR_WRITE_FAULT);
            return FALSE;
        }
        done += (DWORD)put;
    }
    if (written)
        *written = done;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method)
{
    if (hostEnterCall(HostCall::SetFilePointer, nullptr).fails)
        return INVALID_SET_FILE_POINTER;
    HostHandle* handle = hostFindHandle(file, HostHandleKind::File);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part the move is a signed 64-bit value: high 0xFFFFFFFF and low 0xFFFFFFFE give
    // -2. Without one, `distance` alone is a signed 32-bit move.
    long long move =
        distanceHigh
            ? (long long)(((unsigned long long)(DWORD)*distanceHigh << 32) | (DWORD)distance)
            : (long long)distance;
    long long base;
    struct stat info;
    if (method == FILE_BEGIN)
        base = 0;
    else if (method == FILE_CURRENT)
        base = (long long)lseek(handle->fd, 0, SEEK_CUR);
    else if (method == FILE_END && fstat(handle->fd, &info) == 0)
        base = (long long)info.st_size;
    else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    long long position = base + move;
    // A position before the start fails and leaves the file position unchanged.
    if (position < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part a position above 0xFFFFFFFF cannot be returned, so the move is refused.
    if (!distanceHigh && position > 0xFFFFFFFFll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(handle->fd, (off_t)position, SEEK_SET) < 0) {
        SetLastError(errorFromErrno(errno, "", ERROR_READ_FAULT));
        return INVALID_SET_FILE_POINTER;
    }
    // The high part is written back only after the seek succeeds.
    if (distanceHigh)
        *distanceHigh = (LONG)(position >> 32);
    // The low part alone may equal INVALID_SET_FILE_POINTER: a success then has error 0.
    if ((DWORD)position == INVALID_SET_FILE_POINTER)
        SetLastError(ERROR_SUCCESS);
    return (DWORD)position;
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    if (hostEnterCall(HostCall::GetFileSize, nullptr).fails)
        return INVALID_FILE_SIZE;
    HostHandle* handle = hostFindHandle(file, HostHandleKind::File);
    struct stat info;
    if (!handle || fstat(handle->fd, &info) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    unsigned long long size = (unsigned long long)info.st_size;
    // Without `sizeHigh` the size is reported modulo 4 GiB.
    if (sizeHigh)
        *sizeHigh = (DWORD)(size >> 32);
    // A low part equal to INVALID_FILE_SIZE is a valid size, told apart from a failure by the last
    // error being cleared.
    if ((DWORD)size == INVALID_FILE_SIZE)
        SetLastError(ERROR_SUCCESS);
    return (DWORD)size;
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    if (hostEnterCall(HostCall::FlushFileBuffers, nullptr).fails)
        return FALSE;
    // Flushing needs a handle opened with write access.
    HostHandle* handle = fileWithAccess(file, GENERIC_WRITE);
    if (!handle)
        return FALSE;
    if (fsync(handle->fd) != 0 && errno != EINVAL) {  // EINVAL: a device that keeps no data
        SetLastError(errorFromErrno(errno, "", ERROR_WRITE_FAULT));
        return FALSE;
    }
    return TRUE;
}

// --- Names ---------------------------------------------------------------------------------

BOOL WINAPI DeleteFileA(LPCSTR path)
{
    if (hostEnterCall(HostCall::DeleteFileA, path).fails)
        return FALSE;
    std::string host;
    if (!toHostPath(path, &host)) {
        return FALSE;
    }
    struct stat info;
    // lstat examines a symbolic link itself, and unlink removes the link, not its target.
    if (lstat(host.c_str(), &info) != 0) {
        SetLastError(errorFromErrno(errno, host, ERROR_WRITE_FAULT));
        return FALSE;
    }
    // Folders, read-only files and entries in a folder nobody may write are refused.
    if (S_ISDIR(info.st_mode) || isReadOnly(info) || folderRefusesChanges(host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // With full sharing and no access, this conflicts only with a held handle that did not share
    // delete.
    if (shareConflict(info, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (unlink(host.c_str()) != 0) {
        SetLastError(errorFromErrno(errno, host, ERROR_WRITE_FAULT));
        return FALSE;
    }
    return TRUE;
}

// Makes a rename durable: the folder that holds the new name is written through.
static void syncFolderOf(const std::string& host)
{
    size_t slash = host.rfind('/');
    // "/a/b" gives "/a", "/b" gives "/", "b" gives ".". The folder is synced on a best-effort
    // basis: failures to open or sync it are ignored.
    std::string folder = slash == std::string::npos ? "." : host.substr(0, slash ? slash : 1);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    if (hostEnterCall(HostCall::MoveFileExA, from).fails)
        return FALSE;
    std::string hostFrom, hostTo;
    // Both paths are converted before any check; the trace holds only the source.
    if (!toHostPath(from, &hostFrom) || !toHostPath(to, &hostTo)) {
        return FALSE;
    }
    struct stat source, target;
    if (lstat(hostFrom.c_str(), &source) != 0) {
        SetLastError(errorFromErrno(errno, hostFrom, ERROR_WRITE_FAULT));
        return FALSE;
    }
    // A source open without FILE_SHARE_DELETE blocks the move.
    if (shareConflict(source, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    // A target that is the same file as the source, by device and inode, is not treated as an
    // existing target.
    if (lstat(hostTo.c_str(), &target) == 0 &&
        !(source.st_dev == target.st_dev && source.st_ino == target.st_ino)) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        // An open file is never replaced, whatever its share mode.
        if (S_ISDIR(target.st_mode) || isReadOnly(target) || isHeld(target)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // Checked after the target tests, so a missing replace flag reports ERROR_ALREADY_EXISTS
    // first.
    if (folderRefusesChanges(hostFrom) || folderRefusesChanges(hostTo)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (rename(hostFrom.c_str(), hostTo.c_str()) != 0) {
        // Errors are mapped on the target, so ENOENT tells whether the target's folder exists.
        SetLastError(errorFromErrno(errno, hostTo, ERROR_WRITE_FAULT));
        return FALSE;
    }
    // Write-through syncs only the target's folder.
    if (flags & MOVEFILE_WRITE_THROUGH)
        syncFolderOf(hostTo);
    return TRUE;
}

static BOOL createFolder(const std::string& host)
{
    struct stat existing;
    // The refusal applies only when the entry is absent; an existing one lets mkdir fail with
    // EEXIST, reported as ERROR_ALREADY_EXISTS.
    if (folderRefusesChanges(host) && stat(host.c_str(), &existing) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (mkdir(host.c_str(), 0777) != 0) {
        // ENOENT from mkdir means a missing parent, so it is reported as path-not-found directly
        // rather than through missingError.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                     : errorFromErrno(errno, host, ERROR_WRITE_FAULT));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    if (hostEnterCall(HostCall::CreateDirectoryA, path).fails)
        return FALSE;
    std::string host;
    return toHostPath(path, &host) ? createFolder(host) : FALSE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    // Converted for the trace before the fault check, so the trace holds code page 932 bytes even
    // for a path toHostPath later refuses.
    std::string traced = hostBytesFrom(932, hostWideText(path, -1), nullptr);
    if (hostEnterCall(HostCall::CreateDirectoryW, traced.c_str()).fails)
        return FALSE;
    std::string host;
    return toHostPath(path, &host) ? createFolder(host) : FALSE;
}

// --- Searching -----------------------------------------------------------------------------

static FILETIME fileTimeOf(const struct timespec& time)
{
    // 100-nanosecond intervals since 1601-01-01.
    unsigned long long ticks = ((unsigned long long)time.tv_sec + 11644473600ull) * 10000000ull +
                               (unsigned long long)time.tv_nsec / 100;
    // Example: tv_sec 0 gives 116444736000000000 ticks, split into its low and high 32 bits.
    return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

static DWORD attributesOf(const struct stat& info)
{
    // The attributes are exclusive: a folder gets only DIRECTORY, a read-only file only READONLY,
    // anything else NORMAL.
    return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
           : isReadOnly(info)    ? FILE_ATTRIBUTE_READONLY
                                 : FILE_ATTRIBUTE_NORMAL;
}

// The last element of a Windows path: after its last backslash that is no second byte.
static const char* lastElement(const char* path)
{
    const char* element = path;
    // Trail bytes are skipped in pairs, and ':' separates too: "C:\dir\a.txt" gives "a.txt",
    // "C:a.txt" gives "a.txt", "C:\dir\" gives "".
    for (const char* p = path; *p; ++p) {
        if (hostIsLeadByte((unsigned char)*p) && p[1])
            ++p;
        else if (*p == '\\' || *p == ':')
            element = p + 1;
    }
    return element;
}

HANDLE WINAPI FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data)
{
    if (hostEnterCall(HostCall::FindFirstFileA, path).fails)
        return INVALID_HANDLE_VALUE;
    std::string host;
    if (!toHostPath(path, &host)) {
        return INVALID_HANDLE_VALUE;
    }
    // Taken from the caller's path, so cFileName keeps its bytes. No pattern is matched: the path
    // is looked up exactly as written.
    const char* name = lastElement(path);
    struct stat info;
    // A path that ends in a backslash names no entry, as on Windows.
    if (*name == '\0') {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (stat(host.c_str(), &info) != 0) {
        SetLastError(errorFromErrno(errno, host, ERROR_READ_FAULT));
        return INVALID_HANDLE_VALUE;
    }
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = attributesOf(info);
    // The host's status-change time stands in for the creation time.
    data->ftCreationTime = fileTimeOf(info.st_ctim);
    data->ftLastAccessTime = fileTimeOf(info.st_atim);
    data->ftLastWriteTime = fileTimeOf(info.st_mtim);
    // Folders report size 0.
    if (!S_ISDIR(info.st_mode)) {
        data->nFileSizeHigh = (DWORD)((unsigned long long)info.st_size >> 32);
        data->nFileSizeLow = (DWORD)info.st_size;
    }
    // At most MAX_PATH - 1 bytes are copied into the zeroed record, so the name stays terminated.
    std::strncpy(data->cFileName, name, MAX_PATH - 1);
    // The search handle holds no descriptor; CloseHandle refuses it, so it is released only
    // through FindClose.
    HostHandle handle = {HostHandleKind::Search, -1, 0, 0, 0, 0, 0, 0};
    return hostAddHandle(handle);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path)
{
    // Traced in code page 932, as in CreateDirectoryW.
    std::string traced = hostBytesFrom(932, hostWideText(path, -1), nullptr);
    if (hostEnterCall(HostCall::GetFileAttributesW, traced.c_str()).fails)
        return INVALID_FILE_ATTRIBUTES;
    std::string host;
    if (!toHostPath(path, &host))
        return INVALID_FILE_ATTRIBUTES;
    struct stat info;
    if (stat(host.c_str(), &info) != 0) {
        SetLastError(errorFromErrno(errno, host, ERROR_READ_FAULT));
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(info);
}

BOOL WINAPI FindClose(HANDLE search)
{
    // FindClose has no HostCall, so it is neither traced nor faultable.
    if (!hostFindHandle(search, HostHandleKind::Search)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    hostRemoveHandle(search);
    return TRUE;
}

// --- Identity and room ---------------------------------------------------------------------

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    if (hostEnterCall(HostCall::GetFileInformationByHandle, nullptr).fails)
        return FALSE;
    HostHandle* handle = hostFindHandle(file, HostHandleKind::File);
    struct stat host;
    // A null `info` is reported as an invalid handle too.
    if (!handle || !info || fstat(handle->fd, &host) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    unsigned long long device = (unsigned long long)host.st_dev;
    unsigned long long inode = (unsigned long long)host.st_ino;
    unsigned long long size = (unsigned long long)host.st_size;
    std::memset(info, 0, sizeof *info);
    info->dwFileAttributes = attributesOf(host);
    info->ftCreationTime = fileTimeOf(host.st_ctim);
    info->ftLastAccessTime = fileTimeOf(host.st_atim);
    info->ftLastWriteTime = fileTimeOf(host.st_mtim);
    // Both halves of the device number count: major numbers sit in its high bits.
    info->dwVolumeSerialNumber = (DWORD)(device ^ (device >> 32));
    info->nFileSizeHigh = (DWORD)(size >> 32);
    info->nFileSizeLow = (DWORD)size;
    // The link count rises with each CreateHardLinkA on the file.
    info->nNumberOfLinks = (DWORD)host.st_nlink;
    // Together with the volume serial, the index identifies the file, as the device and inode do
    // in shareConflict.
    info->nFileIndexHigh = (DWORD)(inode >> 32);
    info->nFileIndexLow = (DWORD)inode;
    return TRUE;
}

BOOL WINAPI CreateHardLinkA(LPCSTR newName, LPCSTR existing, LPSECURITY_ATTRIBUTES sa)
{
    if (hostEnterCall(HostCall::CreateHardLinkA, newName).fails)
        return FALSE;
    std::string hostNew, hostExisting;
    // Security attributes, empty names and failed conversions are all reported as
    // ERROR_PATH_NOT_FOUND, overriding the error toHostPath set.
    if (sa || !newName || !*newName || !existing || !*existing || !toHostPath(newName, &hostNew) ||
        !toHostPath(existing, &hostExisting)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat info;
    if (lstat(hostExisting.c_str(), &info) != 0) {
        SetLastError(errorFromErrno(errno, hostExisting, ERROR_WRITE_FAULT));
        return FALSE;
    }
    // Folders cannot be hard-linked; only the new name's folder is checked for changes.
    if (S_ISDIR(info.st_mode) || folderRefusesChanges(hostNew)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (link(hostExisting.c_str(), hostNew.c_str()) != 0) {
        // A file system that refuses hard links answers EPERM or EOPNOTSUPP, reported as
        // ERROR_INVALID_FUNCTION.
        SetLastError(errno == EPERM || errno == EOPNOTSUPP
                         ? ERROR_INVALID_FUNCTION
                         : errorFromErrno(errno, hostNew, ERROR_WRITE_FAULT));
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer)
{
    if (hostEnterCall(HostCall::GetTempPathA, NULL).fails)
        return 0;
    if (tempFolder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::string path = tempFolder + "\\";
    // Too small a buffer is left untouched, and the size needed, terminator included, is returned.
    // Temp "C:\tmp" gives "C:\tmp\", 7 characters: size 7 returns 8; size 8 copies 8 bytes and
    // returns 7.
    if (path.size() + 1 > size)
        return (DWORD)path.size() + 1;
    for (size_t i = 0; i <= path.size(); ++i)
        buffer[i] = path.c_str()[i];
    return (DWORD)path.size();
}

BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                                PULARGE_INTEGER totalFree)
{
    if (hostEnterCall(HostCall::GetDiskFreeSpaceExA, folder).fails)
        return FALSE;
    // A null folder asks about the current directory's volume.
    std::string host = ".";  // no folder: the current directory's volume
    if (folder && !toHostPath(folder, &host)) {
        return FALSE;
    }
    struct stat info;
    if (stat(host.c_str(), &info) != 0) {
        // A path through a file (ENOTDIR) gets the same error as a path naming a file.
        SetLastError(errno == ENOTDIR ? errorDirectory
                                      : errorFromErrno(errno, host, ERROR_READ_FAULT));
        return FALSE;
    }
    if (!S_ISDIR(info.st_mode)) {
        SetLastError(errorDirectory);
        return FALSE;
    }
    struct statvfs volume;
    if (statvfs(host.c_str(), &volume) != 0) {
        SetLastError(errorFromErrno(errno, host, ERROR_READ_FAULT));
        return FALSE;
    }
    // The fundamental block size f_frsize is used, falling back to f_bsize when it is 0.
    ULONGLONG unit = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
    // f_bavail counts the blocks open to unprivileged users, f_bfree every free block.
    ULONGLONG available = (ULONGLONG)volume.f_bavail * unit;
    ULONGLONG unused = (ULONGLONG)volume.f_bfree * unit;
    ULONGLONG size = (ULONGLONG)volume.f_blocks * unit;
    // The override keeps available <= free <= total: 5 GiB set on a volume with 2 GiB free of 4
    // GiB reports 5, 5 and 5 GiB.
    if (freeBytesSet) {
        available = freeBytes;
        if (unused < available)
            unused = available;
        if (size < unused)
            size = unused;
    }
    // Each result is optional: a null pointer skips it.
    if (freeToCaller)
        freeToCaller->QuadPart = available;
    if (totalFree)
        totalFree->QuadPart = unused;
    if (total)
        total->QuadPart = size;
    return TRUE;
}
