/*
 * Runs the built tool as a child process for end-to-end tests, and rebuilds the texts its output
 * should contain. RunProgram spawns a program with standard output on a pipe or a pseudo-terminal
 * and standard error on a pipe. It reads both without blocking until they close or a deadline
 * passes, then reaps the child and records the exit code, signal and time. Run points it at the
 * tool, adds leak-checker options, and can wrap the tool in valgrind and fail the test on a bad
 * report. The text builders and ParseProgressRun recreate the banner, progress and failure lines,
 * so tests can compare standard output exactly.
 */
#include "tests/app/e2e.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

extern char** environ;

namespace e2e {

const char* const DdlNotePrefix = "Note: this data source commits DDL statements immediately";

std::string BinaryPath() {
    const char* dir = std::getenv("SCRIVANE_BINARY_DIR");
    // Without the variable, the tool is looked for under the current working directory.
    return std::string(dir != nullptr ? dir : ".") + "/app/scrivane";
}

std::string SourceDir() {
    const char* dir = std::getenv("SCRIVANE_SOURCE_DIR");
    if (dir != nullptr) return dir;
    // The fallback is three levels above the path the compiler recorded for this file,
    // tests/app/e2e.cpp.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/scrivane-e2e.XXXXXX";
    // mkdtemp replaces the trailing XXXXXX and creates the directory; on failure path_ stays empty
    // and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    // Binary mode writes the text byte for byte, and trunc replaces an earlier file of the same
    // name.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return file;
}

namespace {

// Moves what is readable on `fd` into `to`; false at end of file or error.
bool Drain(int fd, std::string& to) {
    char buffer[8192];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0) {
            to.append(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        // The descriptors are non-blocking, so EAGAIN means all readable bytes are taken and the
        // stream is still open; a read of 0, or another error such as EIO from a pseudo-terminal
        // master, ends it.
        if (count < 0 && errno == EAGAIN) return true;
        return false;
    }
}

// A pseudo-terminal pair in the shape of a pipe: ends[0] the side to read
// (the master), ends[1] the terminal the child writes to. Raw mode: no line
// feed becomes "\r\n". After the child (the last holder of the terminal)
// exits, reading the master gives what is left, then EIO, which Drain takes
// for the end.
bool OpenRawTerminal(int ends[2]) {
    // O_CLOEXEC keeps both ends out of the child except through the dup2 onto its standard output.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    char name[128];
    int terminal = -1;
    if (grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof name) == 0) {
        terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    termios mode {};
    if (terminal < 0 || tcgetattr(terminal, &mode) != 0) {
        if (terminal >= 0) close(terminal);
        close(master);
        return false;
    }
    cfmakeraw(&mode);
    tcsetattr(terminal, TCSANOW, &mode);
    ends[0] = master;
    ends[1] = terminal;
    return true;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    RunResult result;
    int outPipe[2];
    int errPipe[2];
    if (options.terminal) {
        // Only standard output can be a terminal; standard error is always a pipe, so the two
        // streams stay apart.
        if (!OpenRawTerminal(outPipe)) {
            result.err = "pseudo-terminal failed";
            return result;
        }
    } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
        result.err = "pipe failed";
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        result.err = "pipe failed";
        return result;
    }

    std::vector<std::string> argText = {program};
    // The shell is spawned with every disposition reset, then ignores SIGINT and execs the
    // program, which keeps an ignored disposition across exec; "$0" receives the program and "$@"
    // the arguments.
    if (options.interruptIgnored) argText = {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\"", program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // extraEnv comes first; a parent variable is dropped when unsetEnv names it or extraEnv sets
    // it, so extraEnv overrides it and does not duplicate it.
    std::vector<std::string> envText(options.extraEnv);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const std::string& unset : options.unsetEnv) dropped = dropped || unset == name;
        for (const std::string& added : options.extraEnv) dropped = dropped || added.substr(0, added.find('=')) == name;
        if (!dropped) envText.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a tool that reads input sees end of file at once and does
    // not wait.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // File actions run in order, so a descriptor listed here is closed after the dup2 calls:
    // listing 1 starts the child with standard output closed.
    for (const int fd : options.closedDescriptors) posix_spawn_file_actions_addclose(&actions, fd);
    if (options.stdoutReaderGone) {
        // With no reader left on the pipe, the child's writes to standard output fail with EPIPE
        // or raise SIGPIPE, whose default disposition the attributes below restore.
        close(outPipe[0]);
        outPipe[0] = -1;
    }
    // The child starts with default signal dispositions and an empty mask,
    // whatever the test runner set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawnp searches PATH for a name without a slash, such as "valgrind".
    const int spawned = posix_spawnp(&pid, argText.front().c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copies of the write ends must close, so that reading sees end of file once the
    // child and anything it started close theirs.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = program + ": " + std::strerror(spawned);
        return result;
    }
    // Non-blocking reads let Drain stop at EAGAIN and keep the loop from stalling.
    if (outPipe[0] >= 0) fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

    bool outOpen = outPipe[0] >= 0;
    bool errOpen = true;
    bool watching = static_cast<bool>(options.whileRunning);
    const auto deadline = start + std::chrono::milliseconds(options.timeoutMs);
    while (outOpen || errOpen) {
        // poll skips an entry with a negative descriptor, so a closed stream is not polled again.
        pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        // The 20 ms timeout keeps the callback and the deadline check running even while the child
        // writes nothing.
        poll(fds, 2, 20);
        // A hang-up also sets revents, so Drain reads what is left and reports the end.
        if (outOpen && fds[0].revents != 0) outOpen = Drain(outPipe[0], result.out);
        if (errOpen && fds[1].revents != 0) errOpen = Drain(errPipe[0], result.err);
        // The callback sees the pid and the standard output so far on every pass, until it first
        // returns true.
        if (watching && options.whileRunning(pid, result.out)) watching = false;
        if (!result.timedOut && std::chrono::steady_clock::now() > deadline) {
            // A grandchild could keep the pipes open; stop reading after the kill.
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
    }
    if (outPipe[0] >= 0) close(outPipe[0]);
    close(errPipe[0]);

    int status = 0;
    // Reaps the child, including one just killed at the deadline; only EINTR is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The measured time includes this wait as well as the reading.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The status sets either exitCode or signal; the other keeps its RunResult default.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

bool UnderMemcheck() {
    const char* valgrind = std::getenv("SCRIVANE_E2E_VALGRIND");
    return valgrind != nullptr && *valgrind != '\0';
}

RunResult Run(const std::vector<std::string>& args, const RunOptions& options) {
    // Under LeakSanitizer the list of suppressions that matched (third-party
    // drivers) would be appended to the tool's standard error; real leak
    // reports still appear and still change the exit code.
    RunOptions quiet = options;
    const char* lsan = std::getenv("LSAN_OPTIONS");
    // Existing options are kept, joined to the added one with ':'.
    std::string lsanOptions = lsan != nullptr && *lsan != '\0' ? std::string(lsan) + ":" : std::string();
    // Since extraEnv overrides the parent's variable, the child sees only this combined value.
    quiet.extraEnv.push_back("LSAN_OPTIONS=" + lsanOptions + "print_suppressions=0");
    if (!UnderMemcheck()) return RunProgram(BinaryPath(), args, quiet);

    // Under memcheck, with the options of scripts/valgrind.sh: the tool's
    // streams and exit code stay its own (the report goes to a file), and
    // any memory error or definite leak fails the test with the report.
    // Leaks inside the driver manager and the drivers are suppressed, nothing
    // else; somalloc=NONE because the C++ runtime is linked into the
    // executable; keep-debuginfo names the frames of a library unloaded
    // before exit, which the suppressions match by name.
    TempDir logDir;
    const std::string log = logDir.path() + "/memcheck.log";
    std::vector<std::string> wrapped = {"--tool=memcheck",
                                        "--leak-check=full",
                                        "--errors-for-leak-kinds=definite",
                                        "--soname-synonyms=somalloc=NONE",
                                        "--keep-debuginfo=yes",
                                        "--suppressions=" + SourceDir() + "/tests/valgrind/drivers.supp",
                                        "--log-file=" + log,
                                        BinaryPath()};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    RunResult result = RunProgram("valgrind", wrapped, quiet);
    std::ifstream in(log);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t summary = report.rfind("ERROR SUMMARY: ");
    // Without a summary, the run fails the test only when the tool did not end by a signal.
    if (summary == std::string::npos) {
        if (result.signal == 0) ADD_FAILURE() << "memcheck left no error summary:\n" << report;
    } else if (report.compare(summary, 17, "ERROR SUMMARY: 0 ") != 0) {
        ADD_FAILURE() << "memcheck found errors:\n" << report;
    }
    // The log's directory is removed when logDir goes out of scope, after the report has been
    // read.
    return result;
}

std::string Visible(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        // A carriage return becomes the two characters "\r"; a line feed becomes "\n" followed by
        // a real line break, so multi-line output stays readable in failure messages.
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n\n";
        else
            shown += c;
    }
    return shown;
}

std::string Describe(const RunResult& result) {
    std::string text = "exit code " + std::to_string(result.exitCode);
    if (result.signal != 0) text += ", killed by signal " + std::to_string(result.signal);
    if (result.timedOut) text += ", timed out";
    text += "\n--- stdout:\n" + Visible(result.out) + "\n--- stderr:\n" + Visible(result.err) + "\n---";
    return text;
}

std::string Banner() { return "Scrivane version 1.0.0  runs SQL scripts over ODBC, all or nothing\n"; }

// A carriage return and 74 spaces blank the current console line before the next text overwrites
// it.
std::string Eraser() { return "\r" + std::string(74, ' '); }

std::string UsageLine() {
    return "Usage: -dsn odbc_datasource(required) -user username(optional) -trans true(optional) "
           "-pass password(optional) -file sqlscript.sql(required)\n";
}

// Only the first 64 characters of the path are shown.
std::string LoadingText(const std::string& scriptPath) { return "Loading " + scriptPath.substr(0, 64) + " ..."; }

std::string SuccessLine(int batches) {
    return Eraser() + "\rAll " + std::to_string(batches) + " batches successfully committed\n";
}

std::string StartedText(const std::string& scriptPath) {
    return Banner() + LoadingText(scriptPath) + Eraser() + "\rStarting transaction ...";
}

std::string PlaceLine(long long line, const std::string& scriptPath) {
    return "at line " + std::to_string(line) + " of " + scriptPath + "\n";
}

std::string FailureReportHead(const std::string& sql, int number, int count, bool inTransaction) {
    return "SQL:" + sql + "\nQuery execution failed (batch " + std::to_string(number) + " of " +
           std::to_string(count) + ") " + (inTransaction ? "ALL changes rolled back" : "Statement level rollback") +
           "\n\n";
}

ProgressRun ParseProgressRun(const std::string& out, const std::string& scriptPath, int count) {
    ProgressRun run;
    const std::string started = StartedText(scriptPath);
    // The output must start with exactly the banner, loading and starting texts, in that order.
    if (out.compare(0, started.size(), started) != 0) {
        run.problem = "standard output does not begin with the banner, loading and starting texts";
        return run;
    }
    size_t at = started.size();
    const std::string lead = Eraser() + "\rExecuting batch ";
    while (out.compare(at, lead.size(), lead) == 0) {
        // atoi reads the digits after the lead; the whole line is then rebuilt from that number
        // and compared, so a wrong count or percentage is caught.
        const int number = std::atoi(out.c_str() + at + lead.size());
        char line[128];
        // Example: batch 1 of 4 gives "Executing batch 1 of 4 (25.00%)".
        std::snprintf(line, sizeof line, "Executing batch %d of %d (%0.2f%%)", number, count,
                      static_cast<double>(number) / count * 100.0);
        const std::string expected = Eraser() + "\r" + line;
        if (out.compare(at, expected.size(), expected) != 0) {
            run.problem = "progress line differs from \"" + std::string(line) + "\" at offset " + std::to_string(at);
            return run;
        }
        // Shown batches must lie in 1..count and rise strictly; numbers may be skipped, but the
        // first must be 1, which is checked after the loop.
        if (number < 1 || number > count || (!run.shown.empty() && number <= run.shown.back())) {
            run.problem = "progress shows batch " + std::to_string(number) + " out of order";
            return run;
        }
        run.shown.push_back(number);
        at += expected.size();
    }
    if (run.shown.empty() || run.shown.front() != 1) {
        run.problem = "the first batch got no progress line";
        return run;
    }
    // What follows the last progress line, such as the success line or a failure report, is kept
    // in tail for the test to check.
    run.tail = out.substr(at);
    return run;
}

}  // namespace e2e
