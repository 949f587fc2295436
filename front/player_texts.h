// Every text the player reads, in one table: the caption, every message and the reason a
// logoff is held back, in code page 932 (the sources' literals are compiled to it), shown
// through the Unicode calls (shown_text.h) so that they read the same on every system. The
// dialog template's own texts stay in update.rc, which takes its title from here.
#ifndef FRONT_PLAYER_TEXTS_H
#define FRONT_PLAYER_TEXTS_H

// The dialog's title and the caption of every message box but the write-error report. A
// macro, for the resource script; the code reads kUpdaterCaption.
#define UPDATER_CAPTION "ぴこぺこらんど アップデート Ver 1.01"

#ifndef RC_INVOKED

extern const char kUpdaterCaption[];

// Before the dialog, with no owner.
extern const char kNotInstalledMessage[];
extern const char kReapplyQuestion[];  // MB_OKCANCEL
extern const char kRegistryErrorMessage[];

// The dialog's own, owned by it.
extern const char kCompletionMessage[];
extern const char kApplyFailureMessage[];
// The install folder's name holds characters the system code page lacks; in Japanese and in
// English, since such a player's system may not be set to Japanese.
extern const char kRunAsTheGameMessage[];

// Why the payload files could not be written. The two with "Format" take the payload's name
// for their one %s (wsprintfA).
extern const char kWriteErrorFormat[];
extern const char kWriteErrorCaption[];  // in place of the updater caption
extern const char kNotReleasedFormat[];
extern const char kCannotCheckMessage[];
// No room for the copies: the drive's name (%s) and how many more megabytes it needs (%lu).
extern const char kNoRoomFormat[];
// The update carries only what changed since 1.00, and the installed file it names (%s) is
// neither 1.00's nor the new one: reinstall 1.00, or use the update of whole files.
extern const char kNotTheOldFileFormat[];
// A replaced file could not be put back (the game was started meanwhile): the update did not
// finish, and is to be run again once the game is closed.
extern const char kNotPutBackMessage[];

// What Windows shows for the updater while it holds a logoff back (Vista on).
extern const char kSessionHoldReason[];

#endif

#endif
