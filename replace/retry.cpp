#include "retry.h"

static const DWORD kPauses[] = {50, 100, 200, 400, 800};

int mayPass(DWORD error, int deniedToo)
{
    return error == ERROR_SHARING_VIOLATION || (deniedToo && error == ERROR_ACCESS_DENIED);
}

DWORD pauseAfter(unsigned tried)
{
    return tried < sizeof kPauses / sizeof kPauses[0] ? kPauses[tried] : 0;
}
