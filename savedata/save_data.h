// The game's save data: the reset of the old saves, the save folder and Install.ini.
#ifndef SAVEDATA_SAVE_DATA_H
#define SAVEDATA_SAVE_DATA_H

#include "platform.h"

// Deletes the old save files by name in installFolder's "save" subfolder: syssave.dat,
// qsave.sav, qsave.gra, then save000.sav, thumb000.gra, save001.sav, ... thumb999.gra, 2,003
// requests in that order, whatever the folder holds. Nothing is listed or tested first and
// no failure is reported. A name whose whole path does not fit in MAX_PATH bytes is not
// requested; the others still are. Nothing at all is deleted when the path buffer cannot be
// had.
void resetSaveData(void);

// Chooses the save folder, creates it and leaves in saveFolder its path as the game names it,
// in code page 932 (the game reads Install.ini in it whatever the system code page).
//   Per-user: on an NT-family Windows of major version 6 or later, when installFolder begins
//   with HKLM "Software\Microsoft\Windows\CurrentVersion" ProgramFilesDir (ASCII letters
//   compared without case, no separator required after it), or lies anywhere when code page
//   932 cannot name installFolder\save (a character it lacks, on a system of code page 1252
//   or UTF-8), and the local application-data folder is known:
//   <local app data>\makerName\titleFolderName\save, creating the three levels in that
//   order. makerName and titleFolderName are code page 932 texts; the folders are made under
//   the names they stand for, with the Unicode calls, whatever the system code page.
//   Fallback, when any of that fails (also a failed version query, a per-user path that does
//   not fit in MAX_PATH bytes or units, or one with a character code page 932 lacks):
//   installFolder\save, creating that level only, through the system code page as
//   installFolder; saveFolder holds the same path in code page 932 (under code page 932,
//   installFolder's bytes as they are).
// Folder creations are not checked: returns 1 when an entry of exactly that path (folder or
// file) exists afterwards, 0 otherwise; saveFolder holds the chosen path in both cases.
// When even the fallback path does not fit, or code page 932 cannot name it and no per-user
// folder is had, returns 0 with saveFolder empty and nothing created: saveFolder never holds
// a cut path, nor one the game would read as another folder.
int prepareSaveFolder(const char* makerName, const char* titleFolderName);

// The file-system path of a shell special folder (CSIDL_...) into out (MAX_PATH UTF-16
// units), as the shell has it, every character whole; the folder is not created. Non-zero on
// success.
int getSpecialFolderPath(int csidl, WCHAR* out);

// Replaces the file at path with the bytes of text (without its terminator), through
// replaceFileContents: the file holds either its old contents or the new ones whole, never
// an empty or cut file. 1 on success, 0 with the file unchanged otherwise. path must end in
// an ASCII byte.
int writeTextFile(const char* path, const char* text);

// Writes installFolder\Install.ini holding exactly "save=" and saveFolder: no line end, no
// terminator. Call only after prepareSaveFolder returned 1. The result of writeTextFile; 0
// when storage for the path or the text cannot be had.
int writeInstallIni(void);

#endif
