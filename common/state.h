// Process-wide state shared by the subsystems. All of it is zero at process start.
#ifndef COMMON_STATE_H
#define COMMON_STATE_H

#include "platform.h"

// A version times 1000: 1000 is version 1.000, 1010 is version 1.010. Compared unsigned.
typedef DWORD VersionCode;

// The version taken when the installation record has none.
const VersionCode kVersionWhenUnrecorded = 1000;
// The version this update brings: the threshold of the re-apply question and the value
// recorded after a completed update.
const VersionCode kVersionOfThisUpdate = 1010;

// The game's install folder, from the installation record, in the system code page: the
// name the ANSI calls take. Set at start-up, before the dialog runs, and read-only from then
// on.
extern char installFolder[MAX_PATH];

// The same folder as the record names it, in UTF-16: what the dialog shows.
extern WCHAR installFolderWide[MAX_PATH];

// Whether installFolder names the folder of installFolderWide: its bytes, read back in the
// system code page, give that name again. Where they do not (a Japanese name on a system of
// code page 1252, a name with a lone surrogate on one of UTF-8), installFolder names another
// folder or none, and nothing may be written through it.
extern int installFolderNamedByCodePage;

// The installed version, from the installation record or kVersionWhenUnrecorded. Set at
// start-up, before the dialog runs, and read-only from then on.
extern VersionCode installedVersion;

// The chosen save folder as the game names it, in code page 932 whatever the system code page
// (under 932, the system's bytes): written by prepareSaveFolder, read by writeInstallIni.
extern char saveFolder[MAX_PATH];

#endif
