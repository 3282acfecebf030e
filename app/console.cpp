/*
 * Writes the tool's console output through one private write() that flushes each text, stops for
 * good after the first failure and remembers whether the line was left open. On a terminal, stage,
 * progress and success texts redraw one line after eraseLine blanks it; otherwise each text is a
 * line of its own. freshLine uses the remembered open line to end it before a report goes to the
 * standard error stream.
 */
#include "app/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace scrivane {

namespace {

// "\r" and 74 blanks: wipes the console line the progress text stands on.
const char* const Eraser = "\r                                                                          ";

}  // namespace

Console::Console() : terminal_(isatty(STDOUT_FILENO) == 1) {}

void Console::write(const char* text) {
    if (broken_ || *text == '\0') return;
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        // Whatever stdio still holds is dropped with the stream's error
        // state; the run does not depend on it.
        broken_ = true;
        return;
    }
    // The text is not empty here (checked above), so its last character exists; only a text ending
    // in "\n" closes the line.
    lineOpen_ = text[std::strlen(text) - 1] != '\n';
}

void Console::eraseLine() {
    if (terminal_) write(Eraser);
}

void Console::line(const char* text) { write(text); }

void Console::loading(const char* path) {
    char text[96];
    std::snprintf(text, sizeof text, terminal_ ? "Loading %.64s ..." : "Loading %.64s ...\n", path);
    write(text);
}

void Console::stage(const char* text) {
    if (terminal_) {
        eraseLine();
        write("\r");
        write(text);
    } else {
        write(text);
        write("\n");
    }
}

void Console::progress(int32_t number, int32_t count, platform::Time64 now) {
    // A terminal redraws at each new whole second; elsewhere LogProgressSeconds must pass, so with
    // times 10, 12 and 15 progress is drawn at 10 and 15.
    if (progressShown_ && (terminal_ ? now == lastProgress_ : now - lastProgress_ < LogProgressSeconds)) return;
    progressShown_ = true;
    lastProgress_ = now;
    char text[96];
    std::snprintf(text, sizeof text, terminal_ ? "\rExecuting batch %d of %d (%0.2f%%)" : "Executing batch %d of %d (%0.2f%%)\n",
                  number, count, static_cast<double>(number) / count * 100.0);
    eraseLine();
    write(text);
}

void Console::success(int32_t batches) {
    char text[96];
    std::snprintf(text, sizeof text, terminal_ ? "\rAll %d batches successfully committed\n" : "All %d batches successfully committed\n", batches);
    eraseLine();
    write(text);
}

void Console::freshLine() {
    if (lineOpen_) write("\n");
}

}  // namespace scrivane
