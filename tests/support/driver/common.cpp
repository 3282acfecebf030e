// Helpers shared by the entry points: handle checks, the call log, rules and
// outcomes, output buffers.
#include "tests/support/driver/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace testdriver {

namespace {

// Connections sleeping in a `delay=`, and those whose sleep SQLCancel ended.
// SQLCancel comes from another thread while the sleeping call owns the
// statement, so it touches nothing but these sets.
std::mutex delayMutex;
// Notified by RequestCancel; the waiter's predicate rechecks `canceled`, so a spurious wakeup does
// not end a sleep early.
std::condition_variable delayWake;
std::set<const Dbc*> delaying;
std::set<const Dbc*> canceled;

// Sleeps `ms`, or until RequestCancel(dbc); true when canceled.
bool Delay(const Dbc* dbc, int ms) {
    // Registers the connection in `delaying` so RequestCancel can find it. wait_for returns true
    // only if `canceled` holds this connection before `ms` pass. Both entries are erased
    // afterwards, so a cancel never carries over into the next delay.
    std::unique_lock<std::mutex> lock(delayMutex);
    delaying.insert(dbc);
    const bool wasCanceled = delayWake.wait_for(lock, std::chrono::milliseconds(ms),
                                                [dbc] { return canceled.count(dbc) != 0; });
    delaying.erase(dbc);
    canceled.erase(dbc);
    return wasCanceled;
}

}  // namespace

// Returns false and records nothing when the connection is not sleeping, so a cancel sent early
// has no effect on a later delay. Uses notify_all because several connections can wait on the one
// condition variable.
bool RequestCancel(const Dbc* dbc) {
    std::lock_guard<std::mutex> guard(delayMutex);
    if (delaying.count(dbc) == 0) return false;
    canceled.insert(dbc);
    delayWake.notify_all();
    return true;
}

// Each As* cast checks the tag, so a null handle or a handle of another kind yields nullptr.
Env* AsEnv(SQLHANDLE handle) {
    Env* env = static_cast<Env*>(handle);
    return env && env->tag == Tag::Env ? env : nullptr;
}

Dbc* AsDbc(SQLHANDLE handle) {
    Dbc* dbc = static_cast<Dbc*>(handle);
    return dbc && dbc->tag == Tag::Dbc ? dbc : nullptr;
}

Stmt* AsStmt(SQLHANDLE handle) {
    Stmt* stmt = static_cast<Stmt*>(handle);
    return stmt && stmt->tag == Tag::Stmt ? stmt : nullptr;
}

// SQL_NTS reads up to the terminator, and any other negative length gives an empty string. For
// example, length 3 on "abcdef" gives "abc".
std::string ArgText(const SQLCHAR* text, SQLINTEGER length) {
    if (!text) return std::string();
    const char* chars = reinterpret_cast<const char*>(text);
    if (length == SQL_NTS) return std::string(chars);
    if (length < 0) return std::string();
    return std::string(chars, static_cast<size_t>(length));
}

// Does nothing without a connection or a log path. Newline, carriage return and backslash are
// escaped, so each call stays on one line: a detail of a, newline, b is written as the four
// characters a\nb.
void LogCall(const Dbc* dbc, const std::string& call, const std::string& detail) {
    if (!dbc || dbc->logPath.empty()) return;
    std::string line = call;
    if (!detail.empty()) {
        line += ' ';
        for (char c : detail) {
            if (c == '\n') line += "\\n";
            else if (c == '\r') line += "\\r";
            else if (c == '\\') line += "\\\\";
            else line += c;
        }
    }
    line += '\n';
    // One write() per line on an O_APPEND descriptor: lines of concurrent
    // connections never interleave.
    const int fd = open(dbc->logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // If the log cannot be opened, the line is dropped silently.
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = write(fd, line.data() + done, line.size() - done);
        // Partial writes continue from where they stopped; an error or a zero-byte write abandons
        // the rest of the line.
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    close(fd);
}

// Rules are read from the file again on every call, with an empty path when there is no
// connection.
Rules CurrentRules(const Dbc* dbc) { return LoadRules(dbc ? dbc->rulesPath : std::string()); }

SQLRETURN ApplyOutcome(Dbc* dbc, Diagnostics& diag, const Outcome& outcome) {
    // The delay comes before the outcome. A canceled delay replaces whatever the rule asked for
    // with HY008.
    if (outcome.delayMs > 0 && Delay(dbc, outcome.delayMs)) {
        diag.add("HY008", 0, "[Scrivane][TestDriver] Operation canceled");
        return SQL_ERROR;
    }
    switch (outcome.kind) {
    case Outcome::Ok:
    case Outcome::Result:
        return SQL_SUCCESS;
    case Outcome::NoData:
        return SQL_NO_DATA;
    case Outcome::Info:
        diag.add(outcome.sqlState, outcome.native, outcome.message);
        return SQL_SUCCESS_WITH_INFO;
    case Outcome::Error:
        diag.add(outcome.sqlState, outcome.native, outcome.message);
        return SQL_ERROR;
    // Lost marks the connection, so FailIfLost repeats this native code and message as 08S01 on
    // later calls.
    case Outcome::Lost:
        diag.add(outcome.sqlState, outcome.native, outcome.message);
        if (dbc) {
            dbc->lost = true;
            dbc->lostNative = outcome.native;
            dbc->lostMessage = outcome.message;
        }
        return SQL_ERROR;
    case Outcome::Invalid:
        return SQL_INVALID_HANDLE;
    }
    // Reached only for a kind outside the enumerators.
    return SQL_ERROR;
}

SQLRETURN ApplyRule(Dbc* dbc, Diagnostics& diag, const std::string& call,
                    const std::string& subject, Rules& rules, const Rule*& rule) {
    // `dbc` must not be null here, because its rulesPath is read directly. A rules file that fails
    // to parse fails the call with HY000. When no rule matches, the call succeeds.
    rules = CurrentRules(dbc);
    rule = nullptr;
    if (!rules.error.empty()) {
        diag.add("HY000", -1, "[Scrivane][TestDriver] " + dbc->rulesPath + ": " + rules.error);
        LogCall(dbc, "RulesError", rules.error);
        return SQL_ERROR;
    }
    rule = FindRule(rules, dbc->rulesPath, call, subject);
    return rule ? ApplyOutcome(dbc, diag, rule->outcome) : SQL_SUCCESS;
}

// Returns true after adding the stored loss as an 08S01 diagnostic.
bool FailIfLost(Dbc* dbc, Diagnostics& diag) {
    if (!dbc || !dbc->lost) return false;
    diag.add("08S01", dbc->lostNative, dbc->lostMessage);
    return true;
}

namespace {

SQLRETURN CopyText(const std::string& text, SQLCHAR* buffer, SQLLEN capacity,
                   Diagnostics& diag) {
    if (!buffer || capacity <= 0) {
        if (text.empty()) return SQL_SUCCESS;
        diag.add("01004", 0, "[Scrivane][TestDriver] String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    // Capacity counts the terminator: "hello" with capacity 4 copies "hel" plus the terminator and
    // reports 01004.
    const size_t room = static_cast<size_t>(capacity) - 1;
    const size_t copied = text.size() < room ? text.size() : room;
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    if (copied == text.size()) return SQL_SUCCESS;
    diag.add("01004", 0, "[Scrivane][TestDriver] String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

SQLRETURN CopyOut(const std::string& text, SQLCHAR* buffer, SQLLEN capacity,
                  SQLSMALLINT* length, Diagnostics& diag) {
    // Reports the full text length, not the copied length, capped at 32767 to fit SQLSMALLINT; a
    // 40000-character text reports 32767.
    if (length) *length = static_cast<SQLSMALLINT>(text.size() > 32767 ? 32767 : text.size());
    return CopyText(text, buffer, capacity, diag);
}

SQLRETURN CopyOutLen(const std::string& text, SQLCHAR* buffer, SQLLEN capacity,
                     SQLINTEGER* length, Diagnostics& diag) {
    // Reports the full length even when the copy is truncated.
    if (length) *length = static_cast<SQLINTEGER>(text.size());
    return CopyText(text, buffer, capacity, diag);
}

}  // namespace testdriver
