#pragma once
// Acts on Ctrl-C while the main thread sits in a call that never looks at
// the interrupt flag: a connect to a server that does not answer, a long
// load, a long statement.
//
// The signal handler only sets the flag; a thread of the watcher's own polls
// it and acts for the stage the run is in:
// - setup (connecting, loading, beginning): nothing has run, so the run ends
//   at once: the texts given for the stage are written and the process exits
//   with 255 without teardown (the server drops the session and with it
//   anything begun);
// - executing: the running statement is asked to stop (SQLCancel, which the
//   driver allows from another thread); the main thread then sees the batch
//   end and reports the cancellation;
// - idle: nothing; the main thread looks at the flag itself.
#include <sql.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace scrivane {

class InterruptWatcher {
public:
    // Starts idle, with its thread running.
    InterruptWatcher();
    // Stops and joins the thread.
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // Setup stage: an interrupt writes `toStdout` and `toStderr` (either may
    // be empty) and ends the process with exit code 255.
    void setup(std::string toStdout, std::string toStderr);
    // A statement runs on `statement`: an interrupt cancels it (once).
    void executing(SQLHSTMT statement);
    // The main thread acts on the flag itself.
    void idle();
    // True once a running statement was asked to stop.
    bool cancelSent();

private:
    enum class Stage { Idle, Setup, Executing };
    void watch();

    // The thread holds mutex_ except while it waits, so executing() and
    // idle(), called around every batch, take no lock: idle() waits for the
    // mutex only when the thread may be cancelling (acting_). The stores and
    // loads of stage_ and acting_ are sequentially consistent, so of the two
    // threads one sees the other's: no statement is cancelled once idle()
    // has returned.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;    // under mutex_
    std::atomic<Stage> stage_{Stage::Idle};
    std::string setupOut_;     // under mutex_
    std::string setupErr_;     // under mutex_
    std::atomic<SQLHSTMT> statement_{SQL_NULL_HSTMT};
    std::atomic<bool> cancelSent_{false};
    std::atomic<bool> acting_{false};  // the thread is deciding on, or sending, a cancel
    std::thread thread_;  // last: started once the fields above exist
};

}  // namespace scrivane
