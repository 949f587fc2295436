#include "state.h"

char installFolder[MAX_PATH];
WCHAR installFolderWide[MAX_PATH];
int installFolderNamedByCodePage;
VersionCode installedVersion;
char saveFolder[MAX_PATH];
