// Batch execution and transaction control of a loaded script.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scrivane/dbpool/handle.h"
#include "scrivane/platform/clock.h"
#include "scrivane/script/script.h"
#include "scrivane/script/scriptload.h"
#include "scrivane/script/splitter.h"

namespace scrivane {

namespace {

// Native error codes that make a failed batch count as succeeded: objects that
// already exist or are already gone, which a re-run of a deployment script
// meets by design.
bool IsHarmlessError(DbmsKind kind, int32_t nativeError) {
    static const int32_t kMsSql[] = {1913, 2705, 2714};
    static const int32_t kSybase[] = {1913, 1919, 2705, 2714, 4997};
    static const int32_t kOracle[] = {942, 955, 1430, 1442, 1451, 2260, 2275};
    const int32_t* codes = nullptr;
    size_t count = 0;
    switch (kind) {
        case DbmsKind::MsSql: codes = kMsSql; count = sizeof kMsSql / sizeof *kMsSql; break;
        case DbmsKind::Sybase: codes = kSybase; count = sizeof kSybase / sizeof *kSybase; break;
        case DbmsKind::Oracle: codes = kOracle; count = sizeof kOracle / sizeof *kOracle; break;
        case DbmsKind::Sqlite: return false;  // every failure is real
        default: return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (codes[i] == nativeError) return true;
    }
    return false;
}

constexpr char kCreateProcedure[] = "CREATE PROCEDURE ";
constexpr size_t kCreateProcedureLength = sizeof kCreateProcedure - 1;  // 17

bool IsCreateProcedure(const char* sql) {
    return strncasecmp(sql, kCreateProcedure, kCreateProcedureLength) == 0;
}

// Where the procedure's name ends on the first line of `sql` (which ends at
// `lineEnd`): the first '(', else the first '@', else the first " AS".
// Null when the line holds none of them.
char* ProcedureNameEnd(char* sql, char* lineEnd) {
    const size_t length = static_cast<size_t>(lineEnd - sql);
    if (char* p = static_cast<char*>(memchr(sql, '(', length))) return p;
    if (char* p = static_cast<char*>(memchr(sql, '@', length))) return p;
    for (char* p = sql; p + 3 <= lineEnd; ++p) {
        if (p[0] == ' ' && p[1] == 'A' && p[2] == 'S') return p;
    }
    return nullptr;
}

}  // namespace

int SqlScript::rewind() {
    batches_.clearStatuses();
    current_ = batchCount_ != 0 ? 1 : 0;
    currentLoad_ = loads_;
    return 0;
}

bool SqlScript::advance() {
    if (current_ == 0) return false;
    current_ = current_ < batchCount_ ? current_ + 1 : 0;
    if (current_ != 0) currentLoad_ = loadOf(current_);
    return current_ != 0;
}

bool SqlScript::fileIntact(int32_t number, Load& load, const char* span, uint32_t length) const {
    if (load.changed) return false;
    // Every batch's own bytes are checked. The file's size and time take a
    // system call, which on scripts of many small batches costs a good part
    // of running them: they are read at most once an interval, and always for
    // the load's last batch, so a change anywhere in the file is still met
    // before the run ends (and before its commit).
    const bool last = load.next != nullptr ? number + 1 == load.next->firstNumber : number == batchCount_;
    int64_t now = 0;
    const bool clockRead = platform::MonotonicNanoseconds(&now);
    const bool statNow = last || !clockRead || now >= load.statDueNs;
    const bool fileAsLoaded = statNow ? load.file.unchanged() : !load.file.faulted();
    if (fileAsLoaded && batches_.checks(number, script::SpanCheck(span, length))) {
        if (statNow) load.statDueNs = now + fileCheckNs_;
        return true;
    }
    load.changed = true;
    return false;
}

int SqlScript::executeCurrent() {
    const int32_t number = current_;
    if (number == 0) {
        setError("No batch to execute");
        return -1;
    }
    const script::BatchRecord record = batches_.at(number);
    if ((record.flags & script::BatchRecord::kStored) != 0) return executeStored(number);

    // Sent from the file: only bytes that are still the ones loaded. The
    // check reads the batch, so its pages are in memory when it is sent.
    Load& load = *loadOf(number);
    const char* span = load.changed ? nullptr : load.file.view(record.offset, record.length);
    if (span == nullptr && !load.changed) {
        return failBatch(number, "Can't map batch %d of %s: %s", number, load.name,
                         std::strerror(load.file.errorNumber()));
    }
    if (!fileIntact(number, load, span, record.length)) {
        return failBatch(number, "%s changed after it was loaded; batch %d was not executed", load.name, number);
    }
    size_t length = 0;
    const char* text = batchText(number, runText_, &length);
    if (text == nullptr) return failBatch(number, "Out of memory translating batch %d", number);
    if (echoSql_ != 0) std::printf("SQL:%.*s\n", static_cast<int>(length), text);
    db_.executeBatch(text, length);

    // A file truncated while the driver read the text made it read zeros
    // (see platform/mapguard.h): whatever the database said, the batch does
    // not count.
    if (load.file.faulted()) {
        load.changed = true;
        return failBatch(number, "%s changed while batch %d ran; the batch does not count", load.name, number);
    }

    // Pages of batches already run leave the resident set a window at a time.
    const size_t done = record.offset;
    if (done - load.droppedTo >= script::kDropWindow || done < load.droppedTo) {
        load.file.dropBefore(done);
        load.droppedTo = done;
    }

    // The procedure retries rewrite the text: it moves into the store first.
    if (db_.hasFailed() && length >= kCreateProcedureLength && IsCreateProcedure(text) &&
        ((db_.dbmsKind() == DbmsKind::MsSql && db_.nativeError() == 2714) ||
         (db_.dbmsKind() == DbmsKind::Sybase && db_.nativeError() == 2004))) {
        (void)checksum();  // the sum covers the text as loaded
        script::StoredBatch* stored = storeText(text, length, currentLine());
        if (stored != nullptr && batches_.store(number, stored)) return executeStored(number, false);
    }
    return finishBatch(number);
}

int SqlScript::executeStored(int32_t number, bool firstRun) {
    char* sql = batches_.stored(number)->text();
    if (firstRun) {
        if (echoSql_ != 0) std::printf("SQL:%s\n", sql);
        db_.executeBatch(sql);
    }

    // The procedure exists already: replace it in place instead.
    if (db_.hasFailed() && db_.dbmsKind() == DbmsKind::MsSql && db_.nativeError() == 2714 &&
        IsCreateProcedure(sql)) {
        (void)checksum();  // the sum covers the text as loaded
        memcpy(sql, "ALTER ", 6);  // "ALTER  PROCEDURE ...": the text keeps its length
        db_.executeBatch(sql);
        if (db_.hasFailed()) memcpy(sql, "CREATE", 6);
    }
    if (db_.hasFailed() && db_.dbmsKind() == DbmsKind::Sybase && db_.nativeError() == 2004 &&
        IsCreateProcedure(sql)) {
        char* lineEnd = strchr(sql, '\n');
        char* cut = lineEnd != nullptr ? ProcedureNameEnd(sql, lineEnd) : nullptr;
        if (cut != nullptr) {
            (void)checksum();  // the sum covers the text as loaded
            // Drop by name: the first line up to the name's end, rewritten in
            // place from "CREATE PROCEDURE p " to "DROP  PROCEDURE p " (the
            // text one character shorter, the cut one place earlier).
            const size_t cutAt = static_cast<size_t>(cut - sql);
            const char cutCharacter = *cut;
            *cut = '\0';
            memmove(sql + 6, sql + 7, cutAt - 7 + 1);
            memcpy(sql, "DROP  ", 6);
            if (db_.executeBatch(sql)) {
                memmove(sql + 7, sql + 6, cutAt - 7);
                memcpy(sql, "CREATE ", 7);
                sql[cutAt] = cutCharacter;
                db_.executeBatch(sql);
            }
            // A failed drop leaves the batch text as the drop statement, which
            // is what the failure report shows.
        }
    }
    return finishBatch(number);
}

int SqlScript::failBatch(int32_t number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    if (vasprintf(&text, format, args) < 0) text = nullptr;
    va_end(args);
    // Without memory for the text the batch still fails, with a fixed one.
    setBatchError(number, text != nullptr ? text : "The batch could not be executed");
    std::free(text);
    batches_.setStatus(number, -1);
    return -1;
}

int SqlScript::finishBatch(int32_t number) {
    const bool ok = db_.succeeded() || (db_.hasFailed() && IsHarmlessError(db_.dbmsKind(), db_.nativeError()));
    if (ok) {
        setBatchError(number, nullptr);
        batches_.setStatus(number, 0);
        return 0;
    }
    setBatchError(number, db_.errorText());
    batches_.setStatus(number, -1);
    return -1;
}

int SqlScript::begin() {
    setError(nullptr);
    if (transactionOpen_ != 0) db_.rollback();
    if (db_.beginTransaction() != 0) {
        setError(db_.errorText());
        return -1;
    }
    transactionOpen_ = 1;
    return 0;
}

int SqlScript::commit() {
    setError(nullptr);
    if (transactionOpen_ != 1) return 0;
    const int result = db_.commit();
    if (result != 0) setError(db_.errorText());
    transactionOpen_ = 0;
    return result;
}

int SqlScript::rollback() {
    setError(nullptr);
    if (transactionOpen_ == 1 && db_.rollback() != 0) setError(db_.errorText());
    transactionOpen_ = 0;
    return 0;
}

int SqlScript::runAll(bool useTransaction) {
    setError(nullptr);
    rewind();
    if (current_ == 0) {
        setError("No batches to execute");
        return -1;
    }
    if (useTransaction && begin() != 0) return -1;
    do {
        if (executeCurrent() != 0) {
            if (useTransaction) rollback();
            setError(currentError());
            return -1;
        }
    } while (advance());
    if (useTransaction && commit() != 0) return -1;
    return 0;
}

}  // namespace scrivane
