// The DLLs the updater calls besides kernel32 and the C runtime, taken from the system folder
// only. The updater is started from a download folder, where any earlier download may have
// left a DLL named like a system one; Windows searches a program's own folder first for a DLL
// asked for by bare name, and the updater usually runs elevated.
#ifndef FRONT_SYSTEM_DLLS_H
#define FRONT_SYSTEM_DLLS_H

// The updater's first act, before anything that may load a DLL. Takes the updater's own
// folder and the current directory out of the process's DLL search where the system allows
// it, then loads user32, advapi32, shell32 and comctl32 by their full path in the system
// folder and binds the entry points the updater calls in them. Returns 1 when all four are
// bound; 0 when one cannot be loaded or bound: then nothing of theirs may be called, not even
// a message box.
int loadSystemDlls(void);

#endif
