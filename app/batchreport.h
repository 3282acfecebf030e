#pragma once
// The parts of the driver's reports that name a batch: its text, cut for
// the console, and where in the script file it begins.
#include <cstdio>

namespace scrivane {

class SqlScript;

// The most of a batch text a failure report shows.
constexpr size_t ReportedSqlLimit = 64 * 1024;

// Writes the text of the batch under the cursor: all of it up to
// ReportedSqlLimit bytes; a longer text is cut there and followed by the line
// "... (N more bytes of the batch not shown)" (no line feed after it).
void WriteReportedSql(std::FILE* out, const SqlScript& script);

// Writes "at line N of FILE\n" for the batch under the cursor; nothing when
// the script cannot say.
void WriteBatchPlace(std::FILE* out, const SqlScript& script);

// Writes "\nat line N of FILE\n" for a load that failed on line N of `path`;
// nothing when the failure names no line.
void WriteLoadFailurePlace(std::FILE* out, const SqlScript& script, const char* path);

}  // namespace scrivane
