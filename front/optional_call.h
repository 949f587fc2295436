// Entry points that not every Windows has, looked up at run time: imported, a missing one would
// keep the updater from starting on the systems that lack it.
#ifndef FRONT_OPTIONAL_CALL_H
#define FRONT_OPTIONAL_CALL_H

#include "platform.h"

// The entry point `name` of `dll`, a DLL the process has loaded already (it is not loaded
// here), as the call type `Call`; null when the DLL is not loaded or has no such entry point.
// `Call` must be the entry point's real type: nothing can check it.
template <typename Call>
Call optionalCall(const char* dll, const char* name)
{
    HMODULE module = GetModuleHandleA(dll);
    if (module == NULL)
        return NULL;
    // The detour through void (*)(void) says that the type is meant to change.
    return reinterpret_cast<Call>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

#endif
