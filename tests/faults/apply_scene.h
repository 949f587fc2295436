// A whole updater run through WinMain on the host layer, set up so that the apply sequence
// makes every kind of platform call it can make: the game installed under the program-files
// folder of an NT 6 system (so the save folder is the per-user one, through the shell and the
// registry), the first payload delivered loose and the other two only in UpdateData.dat, old
// game files, old save data and an old Install.ini in the install folder. A released updater
// (one with the payload's digests built in) also hashes every payload.
//
// After a run, checkApplyOutcome() holds the run to what must be true whatever failed on the
// way: the game files all old or all new, nothing of the updater's left beside them or in the
// temporary folder, nothing held,
// the messages one of the sequences the updater can show and matching what was written, and
// version 1010 recorded only over a complete update.
#ifndef TESTS_FAULTS_APPLY_SCENE_H
#define TESTS_FAULTS_APPLY_SCENE_H

#include <map>
#include <string>
#include <vector>

#include "apply_payload.h"
#include "host_control.h"
#include "test_files.h"

extern const char* const kGameFiles[3];

struct ApplyScene {
    // Resets the host layer and lays out the scene. installFolder: the install folder to use
    // instead of the one under the program-files folder, created here level by level; it is
    // relative to the delivery folder when it has no leading backslash. released: the updater
    // is a released one, with the digests of the scene's payload built in.
    // firstPayloadSize: the size of pkadv.exe's payload, when not the usual few hundred bytes.
    explicit ApplyScene(const std::string& installFolder = "", bool released = false,
                        size_t firstPayloadSize = 0);
    ~ApplyScene();
    ApplyScene(const ApplyScene&) = delete;
    ApplyScene& operator=(const ApplyScene&) = delete;

    // Runs WinMain with Apply clicked; returns the calls it made. The exit code must be 0.
    std::vector<HostTrace> runApply();

    // The files as the last run left them, and the rest of the system as a new process finds
    // it: for a second run after an unfinished one.
    void startAgain();

    // Delivers Archive.dat and Instdata.pak as deltas from their old contents instead.
    void deliverDeltas();

    // As a run killed while writing `file`, a delta's target, in place leaves it: cut to the
    // start of its new contents, its old ones lasting in the temporary folder.
    void leaveCutByAKill(int file);

    std::string payloadOf(int file) const;
    // Makes the install folder one the user may not add files to (another account's), or
    // gives it back; the scene gives it back when it goes.
    void refuseNewFilesInGame(bool refuse);
    std::string oldContentsOf(int file) const;
    std::string perUserSaveFolder() const;

    TempFolder root;
    std::string delivery;
    std::string programFiles;
    std::string localAppData;
    std::string temp;            // the user's folder for temporary files
    std::string game;            // the install folder as recorded
    unsigned handlesBefore = 0;  // open before the run (an earlier run's failed close)
    bool released;
    // Every target is written in place (no move): an unfinished update may leave one cut, its
    // put-back in place having failed, with its old bytes kept.
    bool writtenInPlace = false;
    size_t firstPayloadSize;
    PayloadDigest digests[3];

private:
    // The registry (with `version` recorded), the Windows version and the shell's folders.
    void laySystem(const std::string& version);
};

// What a run left, as the checks found it.
struct ApplyOutcome {
    int newFiles;          // game files holding the payload: 0 or 3, or any where unfinished
    bool completed;        // the completion message was shown
    bool versionRecorded;  // Version holds 1010
    bool unfinished;       // a replaced file could not be put back: every file whole, each
                           // replaced one's old bytes kept, and the player told to run again
};

// Where MoveFileExA is not implemented (Windows 9x), every file is written in its place.
void movesNotImplemented();

// How a run keeps what it keeps, beside the usual (a second name for the large program, memory
// for the small files).
enum class Keeping {
    Usual,
    // The install folder refuses new files (every file is written in place) and nothing is
    // kept in memory: every copy is in a temporary file.
    TemporaryFiles,
    // The file system has no second names (FAT): the program is renamed aside at its commit.
    NoSecondNames,
};
void keepAs(ApplyScene& scene, Keeping keeping);

// The calls of each kind in a clean run of a fresh scene, in order (their first text
// argument).
std::map<HostCall, std::vector<std::string>> cleanRunCalls(bool inPlace, bool released,
                                                           Keeping keeping = Keeping::Usual,
                                                           bool deltas = false,
                                                           bool leftCut = false);

// Whether occurrence k of a call made `occurrences` times is swept: every one, except for a
// call made hundreds of times by one loop (the save-data reset's 2,003 independent deletions),
// where the first and last 16 and every 50th between stand for the rest; each run costs a
// whole update.
bool swept(unsigned k, size_t occurrences);

// The message of an update that could not put a replaced file back.
extern const char* const kNotPutBackText;

// Checks the invariants after a run whose faults are cleared; `faulted` names the call that
// was made to fail, when one was (its own message, or its own write, may then be missing).
// `filesHeld`: another program held game files open (without delete sharing) until the run
// ended; a second name of such a file cannot be removed meanwhile, so a kept name holding the
// same bytes as its target may stay, for the next run to remove.
ApplyOutcome checkApplyOutcome(const ApplyScene& scene, HostCall faulted, bool anyFault,
                               bool filesHeld = false);

#endif
