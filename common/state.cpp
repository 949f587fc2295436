#include "state.h"

char installFolder[MAX_PATH];
WCHAR installFolderName[MAX_PATH];
int installFolderHeld;
VersionCode installedVersion;
char saveFolder[MAX_PATH];
