/*
 * Joins the fields with tabs, ends with a line feed, and writes and flushes it at once.
 */
#include "report_line.h"

#include <stdio.h>

void printLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += '\t';
        line += fields[i];
    }
    line += '\n';
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}
