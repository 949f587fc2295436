// The hand-off between the copy and its hashing thread, on the system's real threads: under
// Wine the two run at once on two processors, at whatever pace each has, through hundreds of
// turns, so a turn lost between watching and sleeping would hang the copy or let a piece be
// read again before it is hashed. (On the host layer the same copies run on its baton.)
#include <gtest/gtest.h>

#include "piece_copy.h"
#include "test_digest.h"
#include "test_files.h"

namespace {

const DWORD kPieces = 48;

struct PaceCase {
    const char* label;
    DWORD size;
    bool fromMemory;
    bool digestRight;
    bool readBack;  // the digest taken from the target read back
};

TEST(PieceCopyPace, EveryTurnIsHandedAndAnsweredOnce)
{
    const PaceCase cases[] = {
        {"file to file, many pieces", kPieces * REPLACE_PIECE_SIZE + 17, false, true, false},
        {"memory to file, many pieces", kPieces * REPLACE_PIECE_SIZE, true, true, false},
        {"file to file, a digest not of these bytes", 32 * REPLACE_PIECE_SIZE + 1, false, false,
         false},
        {"one short piece", 4096, false, true, false},
        {"file to file read back, many pieces", kPieces * REPLACE_PIECE_SIZE + 17, false, true,
         true},
        {"file to file read back, a digest not of these bytes", 32 * REPLACE_PIECE_SIZE + 1, false,
         false, true},
    };
    TempFolder folder;
    for (const PaceCase& c : cases) {
        const std::string bytes = patternBytes(c.size, c.size % 97);
        std::string digest = sha256Of(bytes);
        if (!c.digestRight)
            digest[31] ^= 1;
        writeFile(folder / "source", bytes);
        for (int round = 0; round < 2; ++round) {
            HANDLE source = CreateFileA((folder / "source").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            HANDLE target = CreateFileA((folder / "target").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                        NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            ASSERT_TRUE(source != INVALID_HANDLE_VALUE && target != INVALID_HANDLE_VALUE)
                << c.label;
            PieceEnd fromFile = {NULL, source, 0}, fromMemory = {bytes.data(), NULL, 0};
            PieceEnd to = {NULL, target, 0};
            if (c.readBack)
                to.readBack = CreateFileA((folder / "target").c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, NULL);
            CopyFailure failed = {};
            int copied = copyPieces(c.fromMemory ? &fromMemory : &fromFile, &to, c.size,
                                    (const BYTE*)digest.data(), NULL, &failed);
            CloseHandle(source);
            CloseHandle(target);
            EXPECT_EQ(c.digestRight ? 1 : 0, copied) << c.label << ", round " << round;
            if (!c.digestRight) {
                EXPECT_EQ(NotReleased, failed.failure) << c.label << ", round " << round;
            }
            EXPECT_EQ(0, failed.memoryStillRead) << c.label << ", round " << round;
            EXPECT_TRUE(fileContents(folder / "target") == bytes)
                << c.label << ", round " << round << ": the bytes written differ";
        }
    }
}

}  // namespace
