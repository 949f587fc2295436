// Running the decoder over a whole delta as the replacement engine will: window after
// window, each written to the new file before the next is asked for.
#ifndef TESTS_DELTA_DELTA_RUN_H
#define TESTS_DELTA_DELTA_RUN_H

#include <ostream>
#include <string>
#include <vector>

#include "delta_decoder.h"

struct Decoded {
    bool whole;                  // every window decoded, up to the end of the delta
    DeltaRefusal refusal;        // why not, when not
    std::string bytes;           // the new file's bytes as far as they came
    std::vector<DWORD> windows;  // each window's length
};

// Where the delta and the old file are: both in memory, or both in files (the delta as an
// extent between other bytes, as an archive member lies).
enum class Placed { InMemory, InFiles };

// Decodes `delta` against `source`, writing each window to a new file in `folder` (a Windows
// path) that VCD_TARGET windows read back; withTargetFile false gives the decoder none.
Decoded decodeDelta(const std::string& folder, const std::string& delta, const std::string& source,
                    Placed placed, bool withTargetFile = true);

// The same over files already on disk: the whole of `deltaPath` against `sourcePath`.
Decoded decodeDeltaFiles(const std::string& folder, const std::string& deltaPath,
                         const std::string& sourcePath);

// The refusal's name, for messages; GoogleTest prints refusals by it.
const char* refusalName(DeltaRefusal refusal);
inline void PrintTo(DeltaRefusal refusal, std::ostream* out)
{
    *out << refusalName(refusal);
}

#endif
