#pragma once
// Running the built scrivane binary as a user would: a script in a temporary
// file, the program started with arguments, its two output streams captured
// apart, its exit code, and the texts it is expected to print.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

// $SCRIVANE_BINARY_DIR/app/scrivane (the build directory's binary).
std::string BinaryPath();
// $SCRIVANE_SOURCE_DIR, or the source tree this file was compiled from.
std::string SourceDir();

// A directory of its own per test, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `text` byte for byte to path()/name and returns the file's path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

struct RunOptions {
    // Called about every 20 ms while the child runs, with its pid and the
    // standard output so far, until it returns true (for sending a signal at
    // the right moment).
    std::function<bool(pid_t, const std::string&)> whileRunning;
    int timeoutMs = 120000;  // then the child is killed and timedOut is set
    std::vector<std::string> extraEnv;  // "NAME=value", added to the inherited environment
    std::vector<std::string> unsetEnv;  // names left out of the inherited environment
    // The child starts with SIGINT ignored, as a shell script's background
    // job does (through /bin/sh, which then execs the program: same pid).
    bool interruptIgnored = false;
    // The child's standard output is a terminal (a pseudo-terminal in raw
    // mode, so the bytes arrive as written), as for a user at a console;
    // false gives it a pipe, as in `scrivane ... | less` or a log file.
    bool terminal = true;
    // Standard descriptors (0, 1, 2) closed before the program starts, as
    // `>&-` does; what it writes to a closed one is not captured.
    std::vector<int> closedDescriptors;
    // The standard output is a pipe whose reader has already gone, as in
    // `scrivane ... | head -c1` once head has exited (needs terminal = false).
    bool stdoutReaderGone = false;
};

struct RunResult {
    int exitCode = -1;     // exit status as the shell sees it (0..255); -1 when not exited
    int signal = 0;        // terminating signal, 0 when it exited
    bool timedOut = false;
    std::string out;       // standard output, whole
    std::string err;       // standard error, whole
    double seconds = 0;    // wall time from start to exit
};

// Runs `program` with `args` (stdin from /dev/null), reading both pipes while
// it runs so that neither can fill up.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});
// Runs the scrivane binary; under valgrind memcheck when SCRIVANE_E2E_VALGRIND
// is set, and then a memory error or a definite leak fails the current test.
RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {});
// True when Run starts the tool under memcheck (tens of times slower).
bool UnderMemcheck();

// Printable form of a run for failure messages (control characters made visible).
std::string Describe(const RunResult& result);
std::string Visible(const std::string& text);

// ---- texts the tool prints

std::string Banner();            // first line of every run
std::string Eraser();            // "\r" and 74 blanks
std::string UsageLine();         // on stderr when a required option is missing
std::string LoadingText(const std::string& scriptPath);  // "Loading <first 64> ..."
std::string SuccessLine(int batches);                     // eraser + "\rAll N batches ..."
// The standard output of a run up to "Starting transaction ...".
std::string StartedText(const std::string& scriptPath);
// "SQL:...\nQuery execution failed (batch n of count) <rollback>\n\n" — the
// report up to the error text, which the product decides.
std::string FailureReportHead(const std::string& sql, int number, int count, bool inTransaction);
// "at line N of PATH\n": the line after a failure report that says where the
// failing batch begins.
std::string PlaceLine(long long line, const std::string& scriptPath);
// First words of the extra line for products that commit DDL immediately.
extern const char* const DdlNotePrefix;

// Standard output of a run that got as far as executing batches, split into
// its parts. `problem` is empty when the text has the expected shape:
// StartedText, then one or more progress lines for batches in rising order
// starting at 1 (each exactly eraser + "\rExecuting batch k of n (p%)"),
// then `tail` (whatever follows the last progress line).
struct ProgressRun {
    std::string problem;
    std::vector<int> shown;  // batch numbers that got a progress line
    std::string tail;
};
ProgressRun ParseProgressRun(const std::string& out, const std::string& scriptPath, int count);

}  // namespace e2e
