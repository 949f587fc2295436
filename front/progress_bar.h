// The progress bar of the update dialog. The dialog template has none, and stays as it is: the
// bar is made when the apply starts, in the free band between the notices' frame and the
// buttons.
#ifndef FRONT_PROGRESS_BAR_H
#define FRONT_PROGRESS_BAR_H

#include "platform.h"

// Makes the bar (the common controls' progress class, control IDC_PROGRESS), empty, with the
// range 0 to `range`. Where it cannot be made the apply goes on without it.
void showProgressBar(HWND dialog, DWORD range);

// Moves the bar to `position`.
void moveProgressBar(HWND dialog, DWORD position);

#endif
