// Holding a logoff or shutdown back while the game files are written. The dialog answers
// WM_QUERYENDSESSION with "not now" meanwhile; from Windows Vista on, Windows also shows the
// player why, in a text of ours.
#ifndef FRONT_SESSION_HOLD_H
#define FRONT_SESSION_HOLD_H

#include "platform.h"

// Gives Windows the reason to show for `dialog`, where the system has the calls for it
// (looked up in user32 at run time: Windows XP has none, and then nothing is shown).
void holdSessionEnd(HWND dialog);

// Takes the reason back (where the system has the call; a window without one is left as it is).
void releaseSessionEnd(HWND dialog);

#endif
