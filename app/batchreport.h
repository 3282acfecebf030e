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
// the script cannot say. When the batch's error text ends by naming a line
// of the batch (" at line L", as MySQL-family servers and PL/SQL report),
// a second line maps it to the file: "the error is at line M of FILE\n".
void WriteBatchPlace(std::FILE* out, const SqlScript& script);

// The line of the batch that `error` ends by naming (" at line L"), or 0.
long long LineWithinBatch(const char* error);

// Writes "\nat line N of FILE\n" for a load that failed on line N of `path`;
// nothing when the failure names no line.
void WriteLoadFailurePlace(std::FILE* out, const SqlScript& script, const char* path);

}  // namespace scrivane
