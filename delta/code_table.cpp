#include "code_table.h"

static Instruction instruction(BYTE type, BYTE size, BYTE mode)
{
    Instruction made = {type, size, mode};
    return made;
}

// The table's lines in order: RUN; ADD sizes 0, 1-17; COPY sizes 0, 4-18 for each of the nine
// modes; ADD 1-4 with COPY 4-6 for modes 0-5; ADD 1-4 with COPY 4 for modes 6-8; COPY 4 with
// ADD 1 for modes 0-8. Where a line has two ranges, the first is the outer one.
void defaultCodeTableEntry(BYTE index, Instruction pair[2])
{
    const Instruction noop = instruction(InstructionNoop, 0, 0);
    pair[1] = noop;
    DWORD i = index;
    if (i == 0) {
        pair[0] = instruction(InstructionRun, 0, 0);
    } else if (i <= 18) {
        pair[0] = instruction(InstructionAdd, (BYTE)(i - 1), 0);
    } else if (i <= 162) {
        DWORD mode = (i - 19) / 16, step = (i - 19) % 16;
        pair[0] = instruction(InstructionCopy, (BYTE)(step == 0 ? 0 : step + 3), (BYTE)mode);
    } else if (i <= 234) {
        DWORD mode = (i - 163) / 12, step = (i - 163) % 12;
        pair[0] = instruction(InstructionAdd, (BYTE)(step / 3 + 1), 0);
        pair[1] = instruction(InstructionCopy, (BYTE)(step % 3 + 4), (BYTE)mode);
    } else if (i <= 246) {
        DWORD mode = (i - 235) / 4 + 6, step = (i - 235) % 4;
        pair[0] = instruction(InstructionAdd, (BYTE)(step + 1), 0);
        pair[1] = instruction(InstructionCopy, 4, (BYTE)mode);
    } else {
        pair[0] = instruction(InstructionCopy, 4, (BYTE)(i - 247));
        pair[1] = instruction(InstructionAdd, 1, 0);
    }
}
