// Batch execution and transaction control of a loaded script.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scrivane/dbpool/handle.h"
#include "scrivane/script/script.h"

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
    for (ScriptBatch* batch = firstBatch_; batch != nullptr; batch = batch->next) batch->status = 1;
    currentBatch_ = firstBatch_;
    return 0;
}

bool SqlScript::advance() {
    if (currentBatch_ == nullptr) return false;
    currentBatch_ = currentBatch_->next;
    return currentBatch_ != nullptr;
}

int SqlScript::executeCurrent() {
    ScriptBatch* batch = currentBatch_;
    if (batch == nullptr) {
        setError("No batch to execute");
        return -1;
    }
    char* sql = batch->sql;
    if (echoSql_ != 0) std::printf("SQL:%s\n", sql);

    db_.executeBatch(sql);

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

    const bool ok = db_.succeeded() || (db_.hasFailed() && IsHarmlessError(db_.dbmsKind(), db_.nativeError()));
    std::free(batch->error);
    batch->error = nullptr;
    if (ok) {
        batch->status = 0;
        return 0;
    }
    batch->error = strdup(db_.errorText());
    batch->status = -1;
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
    if (currentBatch_ == nullptr) {
        setError("No batches to execute");
        return -1;
    }
    if (useTransaction && begin() != 0) return -1;
    do {
        if (executeCurrent() != 0) {
            if (useTransaction) rollback();
            setError(currentBatch_->error);
            return -1;
        }
    } while (advance());
    if (useTransaction && commit() != 0) return -1;
    return 0;
}

const char* SqlScript::currentSql() const { return currentBatch_ != nullptr ? currentBatch_->sql : ""; }

const char* SqlScript::currentError() const { return currentBatch_ != nullptr ? currentBatch_->error : nullptr; }

int32_t SqlScript::currentNumber() const { return currentBatch_ != nullptr ? currentBatch_->number : 0; }

int32_t SqlScript::currentStatus() const { return currentBatch_ != nullptr ? currentBatch_->status : 0; }

const char* SqlScript::currentSource() const { return currentBatch_ != nullptr ? currentBatch_->source : nullptr; }

const char* SqlScript::currentNote() const { return currentBatch_ != nullptr ? currentBatch_->note : nullptr; }

}  // namespace scrivane
