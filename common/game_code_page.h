// The game's code page, 932 (Shift-JIS). Every text of the updater is held in it, and the game
// reads names in it, Install.ini's included, whatever the system code page.
#ifndef COMMON_GAME_CODE_PAGE_H
#define COMMON_GAME_CODE_PAGE_H

#include "platform.h"

const UINT kGameCodePage = 932;

#endif
