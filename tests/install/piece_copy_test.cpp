// The piece copier with a digest, hashing beside the copy on a thread of its own or in series:
// the bytes that reach the destination are the bytes hashed whatever the two threads' pace, a
// failure on either side ends the copy with nothing held, and the memory stays the hasher's few
// pieces.
#include <gtest/gtest.h>

#include <functional>

#include "host_control.h"
#include "piece_copy.h"
#include "piece_hasher.h"
#include "test_digest.h"
#include "test_files.h"

namespace {

const int Copied = 0;

// More pieces than the hasher has buffers, so that each buffer is read into again, the last
// piece short.
const std::string kSource = patternBytes((kPiecesAhead + 1) * REPLACE_PIECE_SIZE + 4321, 3);

// FileReadBack: file to file, the digest taken from the destination read back.
enum class Ends { FileToFile, FileToMemory, MemoryToFile, FileReadBack };

const char* labelOf(Ends ends)
{
    return ends == Ends::FileToFile     ? "file to file"
           : ends == Ends::FileToMemory ? "file to memory"
           : ends == Ends::MemoryToFile ? "memory to file"
                                        : "file to file, read back";
}

// How the hashing thread is paced against the copy.
struct Pace {
    const char* label;
    DWORD processors;
    bool keepsUp;  // the thread runs as soon as it is handed a piece
};
const Pace kPaces[] = {
    {"the thread lags as far as it may", 2, false},
    {"the thread keeps up", 2, true},
    {"one processor: in series", 1, false},
};

// A source file and a destination, the copy between them, and what it left.
struct CopyScene {
    explicit CopyScene(Ends ends) : ends(ends)
    {
        writeFile(sourcePath, kSource);
        hostReset();
        source = CreateFileA(sourcePath.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, NULL);
        target = CreateFileA(targetPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        EXPECT_TRUE(source != INVALID_HANDLE_VALUE && target != INVALID_HANDLE_VALUE);
        memory.assign(kSource.size(), '\0');
        handlesBefore = hostOpenHandles();
    }
    ~CopyScene()
    {
        hostClearFaults();
        CloseHandle(source);
        CloseHandle(target);
    }
    // 0 when copied, otherwise the copy's failure.
    int copy(const std::string& digest)
    {
        PieceEnd fromFile = {NULL, source, 0}, fromMemory = {kSource.data(), NULL, 0};
        PieceEnd toFile = {NULL, target, 0}, toMemory = {&memory[0], NULL, 0};
        const PieceEnd* from = ends == Ends::MemoryToFile ? &fromMemory : &fromFile;
        const PieceEnd* to = ends == Ends::FileToMemory ? &toMemory : &toFile;
        if (ends == Ends::FileReadBack)
            toFile.readBack =
                CreateFileA(targetPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        CopyFailure failed;
        return copyPieces(from, to, (DWORD)kSource.size(), (const BYTE*)digest.data(), NULL,
                          &failed)
                   ? Copied
                   : failed.failure;
    }
    std::string copied() const
    {
        return ends == Ends::FileToMemory ? memory : fileContents(targetPath);
    }
    // Where the copy could not wait for its thread's end, the thread lets go of what it holds
    // when it next runs.
    void expectNothingHeld()
    {
        hostRunThreads();
        EXPECT_EQ(hostOpenHandles(), handlesBefore);
        EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
    }

    Ends ends;
    TempFolder folder;
    std::string sourcePath = folder / "payload.bin";
    std::string targetPath = folder / "pkadv.ex~";
    HANDLE source, target;
    std::string memory;
    unsigned handlesBefore;
};

const Ends kEnds[] = {Ends::FileToFile, Ends::FileToMemory, Ends::MemoryToFile, Ends::FileReadBack};

}  // namespace

// A piece's buffer read into again before its hash is done would put other bytes into the
// hash than into the destination: the digest would then differ.
TEST(PieceCopy, WritesExactlyTheBytesItHashesAtEveryPace)
{
    const std::string released = sha256Of(kSource);
    const std::string other = sha256Of("other");
    for (Ends ends : kEnds) {
        for (const Pace& pace : kPaces) {
            SCOPED_TRACE(std::string(labelOf(ends)) + ", " + pace.label);
            CopyScene scene(ends);
            hostSetProcessorCount(pace.processors);
            hostSetReleaseHandsOver(pace.keepsUp);
            EXPECT_EQ(scene.copy(released), Copied);
            EXPECT_TRUE(scene.copied() == kSource) << "the destination differs";
            EXPECT_EQ(hostCallCount(HostCall::CreateThread), pace.processors > 1 ? 1u : 0u);
            // The hasher's pieces and its own record at most, beside a memory destination.
            EXPECT_LE(hostPeakGlobalBytes(), kPiecesAhead * REPLACE_PIECE_SIZE + 4096);
            scene.expectNothingHeld();

            CopyScene refused(ends);
            hostSetProcessorCount(pace.processors);
            hostSetReleaseHandsOver(pace.keepsUp);
            EXPECT_EQ(refused.copy(other), NotReleased);
            refused.expectNothingHeld();
        }
    }
}

// Whatever fails on the way, the outcome names it, its error is the last error, and neither
// side holds anything afterwards.
TEST(PieceCopy, AFailureOnEitherSideEndsTheCopyWithNothingHeld)
{
    using HC = HostCall;
    const std::string released = sha256Of(kSource);
    struct Case {
        const char* label;
        std::function<void()> arrange;
        int outcome;
        DWORD error;
    } cases[] = {
        {"the second read fails while the first piece is being hashed",
         [] { hostInjectFault(HC::ReadFile, 1, FaultRepeat::Once, ERROR_READ_FAULT); },
         SourceUnreadable, ERROR_READ_FAULT},
        {"no thread can be made: hashed in series",
         [] { hostInjectFault(HC::CreateThread, 0, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY); },
         Copied, 0},
        {"no semaphore can be made: hashed in series",
         [] {
             hostInjectFault(HC::CreateSemaphoreA, 1, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY);
         },
         Copied, 0},
        {"no memory for the hasher's pieces: hashed in series with one",
         [] { hostInjectFault(HC::GlobalAlloc, 0, FaultRepeat::Once, ERROR_NOT_ENOUGH_MEMORY); },
         Copied, 0},
    };
    for (Ends ends : kEnds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(labelOf(ends)) + ", " + c.label);
            if (ends == Ends::MemoryToFile && c.outcome == SourceUnreadable)
                continue;  // nothing is read
            CopyScene scene(ends);
            c.arrange();
            int outcome = scene.copy(released);
            DWORD error = GetLastError();
            EXPECT_EQ(outcome, c.outcome);
            if (c.outcome == Copied)
                EXPECT_TRUE(scene.copied() == kSource) << "the destination differs";
            else
                EXPECT_EQ(error, c.error);
            scene.expectNothingHeld();
        }
    }
}

// Every wait of the copy and of its thread failing in turn: the copy is refused as one that
// could not be checked, unless the failed wait came after the digest was compared.
TEST(PieceCopy, AWaitThatFailsEndsTheCopyWithNothingHeld)
{
    const std::string released = sha256Of(kSource);
    for (Ends ends : {Ends::FileToFile, Ends::FileReadBack})
        for (bool keepsUp : {false, true}) {
            unsigned waits;
            {
                CopyScene clean(ends);
                hostSetReleaseHandsOver(keepsUp);
                ASSERT_EQ(clean.copy(released), Copied);
                waits = hostCallCount(HostCall::WaitForSingleObject);
            }
            ASSERT_GE(waits, 2u) << "the thread's wait and its end";
            for (unsigned k = 0; k < waits; ++k) {
                SCOPED_TRACE(std::string(labelOf(ends)) + ", wait " + std::to_string(k) +
                             (keepsUp ? ", keeping up" : ", lagging"));
                CopyScene scene(ends);
                hostSetReleaseHandsOver(keepsUp);
                hostInjectFault(HostCall::WaitForSingleObject, k, FaultRepeat::Once,
                                ERROR_INVALID_HANDLE);
                int outcome = scene.copy(released);
                EXPECT_TRUE(outcome == Copied || outcome == CannotCheck) << outcome;
                if (outcome == Copied)
                    EXPECT_TRUE(scene.copied() == kSource) << "the destination differs";
                else
                    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
                scene.expectNothingHeld();
            }
        }
}

// Where the thread can be seen neither to answer for its last piece nor to end, it may still be
// reading the piece where it lies: the copy says so, so that the memory the pieces lie in is
// never released under it (a leak rather than a read of freed memory).
TEST(PieceCopy, ThreadNotSeenToLetGoIsReported)
{
    const std::string released = sha256Of(kSource);
    for (bool endSeen : {false, true}) {
        SCOPED_TRACE(endSeen ? "the thread's end seen" : "neither its answer nor its end seen");
        CopyScene scene(Ends::FileToMemory);
        // The first wait is for the first piece's answer; the next, the thread's end.
        hostInjectFault(HostCall::WaitForSingleObject, 0,
                        endSeen ? FaultRepeat::Once : FaultRepeat::FromThenOn,
                        ERROR_INVALID_HANDLE);
        PieceEnd from = {NULL, scene.source, 0};
        PieceEnd to = {&scene.memory[0], NULL, 0};
        CopyFailure failed;
        EXPECT_EQ(copyPieces(&from, &to, (DWORD)kSource.size(), (const BYTE*)released.data(), NULL,
                             &failed),
                  0);
        EXPECT_EQ(failed.failure, CannotCheck);
        EXPECT_EQ(failed.memoryStillRead, endSeen ? 0 : 1);
        hostClearFaults();
        hostRunThreads();
    }
}
