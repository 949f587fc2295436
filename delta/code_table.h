// The default instruction code table of VCDIFF (RFC 3284, section 5.6): what each of the 256
// instruction bytes stands for. Deltas with a code table of their own are refused, so this
// is the only table the decoder knows.
#ifndef DELTA_CODE_TABLE_H
#define DELTA_CODE_TABLE_H

#include "platform.h"

enum InstructionType {
    InstructionNoop = 0,
    InstructionAdd = 1,
    InstructionRun = 2,
    InstructionCopy = 3,
};

// The near cache's slots and the same cache's 256-slot blocks of the default table: address
// modes 0 (VCD_SELF), 1 (VCD_HERE), 2-5 (near), 6-8 (same).
const DWORD kNearSlots = 4;
const DWORD kSameBlocks = 3;

// One instruction of a code: its type, its size (0: the size follows in the instruction
// section) and, for a COPY, its address mode.
struct Instruction {
    BYTE type;
    BYTE size;
    BYTE mode;
};

// The two instructions that the code `index` stands for; the second is often a NOOP.
void defaultCodeTableEntry(BYTE index, Instruction pair[2]);

#endif
