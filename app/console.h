#pragma once
// The tool's standard output: banner, stage texts, progress and the success
// line, drawn for whoever reads it.
//
// On a terminal the stage and progress texts share one line that is wiped
// ("\r" and 74 blanks) and redrawn, at most once a second for progress. Into
// a pipe or a file every text is a line of its own and progress is written at
// most every few seconds, so a log holds no carriage returns or blank runs.
//
// Output that cannot be written never decides the run: after the first failed
// write (a reader that went away, a full disk) nothing more is written to the
// standard output, and the run goes on. Every write is flushed at once, so the
// standard error stream's reports land after it.
#include <cstdint>

#include "scrivane/platform/time64.h"

namespace scrivane {

class Console {
public:
    // Looks once at whether the standard output is a terminal.
    Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool terminal() const { return terminal_; }

    // A whole line, as given (it ends in "\n").
    void line(const char* text);
    // "Loading <first 64 characters of path> ..."
    void loading(const char* path);
    // A stage text such as "Starting transaction ...".
    void stage(const char* text);
    // "Executing batch n of count (p%)" when the last one is old enough:
    // whole-second time `now` differs from the last one on a terminal, or is
    // at least LogProgressSeconds later elsewhere. The first call always draws.
    void progress(int32_t number, int32_t count, platform::Time64 now);
    // "All n batches successfully committed" and the end of the line.
    void success(int32_t batches);
    // Ends the open stage or progress line, so that a report on the standard
    // error stream starts at column 0. Nothing when the line is already ended.
    void freshLine();

    static constexpr platform::Time64 LogProgressSeconds = 5;

private:
    void eraseLine();
    void write(const char* text);

    bool terminal_;
    bool broken_ = false;    // a write failed: the standard output is left alone
    bool lineOpen_ = false;  // the last text written did not end the line
    bool progressShown_ = false;
    platform::Time64 lastProgress_ = 0;
};

}  // namespace scrivane
