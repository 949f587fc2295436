// The driver's report: one fact a line on standard output, fields separated by tabs,
// written out at once so that a test can act on a line while the driver goes on.
#ifndef UIDRIVER_REPORT_LINE_H
#define UIDRIVER_REPORT_LINE_H

#include <string>
#include <vector>

void printLine(const std::vector<std::string>& fields);

#endif
