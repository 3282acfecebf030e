#include "app/watcher.h"

#include <unistd.h>

#include <chrono>

#include "scrivane/platform/interrupt.h"

namespace scrivane {

namespace {

// How often the flag is looked at: short enough to feel immediate.
constexpr std::chrono::milliseconds PollInterval(40);

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) return;  // nobody reads it: the exit code still tells
        done += static_cast<size_t>(wrote);
    }
}

}  // namespace

InterruptWatcher::InterruptWatcher() : thread_(&InterruptWatcher::watch, this) {}

InterruptWatcher::~InterruptWatcher() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void InterruptWatcher::setup(std::string toStdout, std::string toStderr) {
    std::lock_guard<std::mutex> guard(mutex_);
    stage_ = Stage::Setup;
    setupOut_ = std::move(toStdout);
    setupErr_ = std::move(toStderr);
}

void InterruptWatcher::executing(SQLHSTMT statement) {
    statement_ = statement;
    stage_ = Stage::Executing;
}

void InterruptWatcher::idle() {
    stage_ = Stage::Idle;
    // A cancel the thread decided on before it saw the stage change is
    // waited for: once this returns, no request is on its way.
    if (acting_) std::lock_guard<std::mutex> wait(mutex_);
    statement_ = SQL_NULL_HSTMT;
}

bool InterruptWatcher::cancelSent() { return cancelSent_; }

void InterruptWatcher::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, PollInterval);
        if (stopping_ || platform::InterruptRequested() == 0) continue;
        if (stage_ == Stage::Setup) {
            // The main thread may be inside a connect that never returns:
            // the texts go straight to the descriptors (its stdout is flushed
            // after every text) and the process ends here.
            WriteAll(STDOUT_FILENO, setupOut_);
            WriteAll(STDERR_FILENO, setupErr_);
            _exit(255);
        }
        acting_ = true;
        // The stage first: executing() stores the statement before it.
        const bool running = stage_ == Stage::Executing;
        const SQLHSTMT statement = statement_;
        if (running && !cancelSent_ && statement != SQL_NULL_HSTMT) {
            // Under the lock with acting_ set: the main thread cannot leave
            // the stage (idle() waits), and so cannot start the next
            // statement or the commit, while the request is on its way.
            // NOTE: the driver manager checks the handle against its live
            // statements, so a handle freed by a reconnect meanwhile is
            // refused (SQL_INVALID_HANDLE), not used.
            SQLCancel(statement);
            cancelSent_ = true;
        }
        acting_ = false;
    }
}

}  // namespace scrivane
