#pragma once
// SqlScript: an SQL script file loaded into an ordered list of batches, the
// texts that the database receives one at a time.
//
// File format, one line at a time (a CR LF pair reads as LF):
// - A line holding only "go" (any letter case) or only "/" separates batches;
//   it belongs to no batch. Blanks, a ';' or a comment on it make it text.
// - Outside a batch, lines beginning with '#', and lines holding no ASCII
//   letter and none of ; . { } ( ) , are skipped; a line beginning with "/*"
//   is skipped through the "*/" that closes it, on whatever line, and the
//   rest of that line is classified as a line (a "/*" never closed skips its
//   own line only); "-- !" lines are notes
//   (their text after those four characters, line end included, annotates the
//   next batch); other "--" lines are comments and dropped; any other line
//   starts a batch.
// - Inside a batch every line up to the next separator belongs to it whole.
// - `$name` and the product prefix are replaced by script variables as each
//   batch is added (see script/substitute.h).
// Lines of any length are classified whole. A batch larger than 1 GiB fails
// the load.
//
// One thread at a time. The script refers to its database handle and never
// owns it: the handle must outlive the script.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "scrivane/script/batchstore.h"

namespace scrivane {

class DbHandle;
struct Dictionary;

namespace script {
class ScriptFile;
class TextBuffer;
}  // namespace script

// One batch, owned by the script's list.
struct ScriptBatch {
    // The record, `sql` and `note` live in the script's store and go with the
    // script: rewrite them in place only, never free or replace them.
    char* sql;       // text after substitution, at its own size
    char* source;    // source name given to load(), or null; shared by that load's batches
    char* note;      // the note lines that preceded the batch, or null
    char* error;     // owned: the failure text of the batch's last execution, or null
    int32_t number;  // 1-based position in the script
    int32_t status;  // 1 not executed yet, 0 last execution succeeded, -1 it failed
    ScriptBatch* next;
};

// Thrown only by the SqlScript constructor; what() is the message, a text of
// static storage.
class ScriptError : public std::exception {
public:
    explicit ScriptError(const char* message) : message_(message) {}
    const char* what() const noexcept override { return message_; }

private:
    const char* message_;
};

class SqlScript {
public:
    // An empty script on `db` with echo on. Throws ScriptError("Not enough
    // memory to create sublist") when the variables table cannot be created.
    explicit SqlScript(DbHandle& db);
    // Rolls back a transaction still open (result ignored), then frees every
    // batch, the variables and the error text.
    ~SqlScript();
    SqlScript(const SqlScript&) = delete;
    SqlScript& operator=(const SqlScript&) = delete;

    // Reads the file at `path` and appends its batches after those present,
    // numbering on. `source` (may be null) is recorded with each batch.
    // 0 on success, also when no batch was found; -1 with the reason in
    // lastError(): "Can't open %s for read" (missing, a directory, no
    // permission), a read error, a UTF-16 file, a NUL byte, or memory running
    // out. Batches added before a failure stay.
    int load(const char* path, const char* source);
    // The same over a memory block of `length` bytes; `name` stands for the
    // path in error texts.
    int loadBuffer(const void* bytes, size_t length, const char* name, const char* source);

    // Stores copies of `name` and `text` (names ignore ASCII letter case; a
    // later value replaces an earlier one; a null text unsets the variable).
    // Affects only batches added afterwards. Clears lastError(); 0, or -1 when
    // memory runs out or the name is null.
    int setVariable(const char* name, const char* text);
    // The same with the signed decimal text of `value`.
    int setVariable(const char* name, int value);

    void setEcho(bool on) { echoSql_ = on ? 1 : 0; }
    bool echo() const { return echoSql_ != 0; }

    int32_t batchCount() const { return batchCount_; }
    // Wrapping sum of the unfolded 16-bit text hash of every batch's text as
    // it was added. Summed on demand: a load does not pay for it, and a run
    // that never asks never hashes its texts. The script brings the sum up to
    // date before it rewrites a text of its own (see executeCurrent).
    uint32_t checksum() const;
    // The last failure of a script-level operation, "" when there is none.
    // Owned by the script; valid until the next operation that changes it.
    const char* lastError() const { return lastError_ != nullptr ? lastError_ : ""; }
    // The line of the script file that lastError() is about (a NUL byte, a
    // batch too large), 0 when it names none.
    int64_t lastErrorLine() const { return errorLine_; }
    // Replaces the error text with a copy of `text` (null clears it) and
    // forgets the error line.
    void setError(const char* text);

    // --- Execution on the script's handle, batch by batch.

    // Marks every batch not executed (status 1) and puts the cursor on the
    // first batch. 0.
    int rewind();
    // Moves the cursor to the next batch: true when there is one, false at the
    // end of the list (the cursor is then null) or when it was already null.
    bool advance();
    // Executes the batch under the cursor and consumes all of its results.
    // 0 when it counts as succeeded: the handle reports success, or the native
    // error is one the connection's product lists as harmless. A CREATE
    // PROCEDURE of an existing procedure is replaced (ALTER on kind 1; DROP
    // then CREATE again on kind 3). -1 when it failed: the batch's error()
    // holds the handle's error text. -1 also without a batch under the cursor.
    int executeCurrent();
    // Begins the single transaction (rolling back one still open first).
    // 0, or -1 with the handle's error text in lastError().
    int begin();
    // Commits the open transaction; 0 without one. -1 with the handle's error
    // text in lastError(). The transaction is closed either way.
    int commit();
    // Rolls the open transaction back. Always 0; a failure leaves its text in
    // lastError().
    int rollback();
    // Rewinds and executes every batch in order, in one transaction when
    // `useTransaction`; stops at the first failure (rolling back) with the
    // batch's error in lastError(). 0 or -1. A script without batches fails.
    int runAll(bool useTransaction);
    bool transactionOpen() const { return transactionOpen_ != 0; }

    // The batch under the cursor: its text ("" without one), its error text
    // (null after success or without one), number (0 without one), status,
    // source and note.
    const char* currentSql() const;
    const char* currentError() const;
    int32_t currentNumber() const;
    int32_t currentStatus() const;
    const char* currentSource() const;
    const char* currentNote() const;

    // Head of the batch list in file order, null when empty.
    const ScriptBatch* firstBatch() const { return firstBatch_; }
    DbHandle& handle() const { return db_; }

private:
    struct SourceCopy;
    class Loader;

    int loadFrom(script::ScriptFile& file, const char* name, const char* source);
    void setErrorFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One copy of `source` per distinct name, owned by the script; null when
    // memory runs out.
    char* keepSource(const char* source);
    // Appends a batch of the (substituted) `text` and `note`; a large text
    // hands its storage over and leaves `text` without. -1 with lastError set
    // when memory runs out; nothing is added then.
    int addBatch(script::TextBuffer& text, const char* note, size_t noteLength, char* source);

    script::BatchStore records_;     // the ScriptBatch records, packed so a walk stays in cache
    script::BatchStore store_;       // batch texts and notes
    Dictionary* variables_;          // owned; case-insensitive; values are owned texts
    DbHandle& db_;                   // not owned
    ScriptBatch* firstBatch_ = nullptr;
    ScriptBatch* lastBatch_ = nullptr;     // tail, so appending never walks the list
    ScriptBatch* currentBatch_ = nullptr;  // execution cursor; null until the first rewind
    SourceCopy* sources_ = nullptr;        // owned copies of the source names
    int32_t batchCount_ = 0;
    // checksum() state: the sum over the batches up to summedThrough_
    // (null: none yet); batches after it are summed when asked for.
    mutable uint32_t checksum_ = 0;
    mutable const ScriptBatch* summedThrough_ = nullptr;
    char* lastError_ = nullptr;  // owned or null
    int64_t errorLine_ = 0;      // line of the file lastError_ is about, 0 when none
    uint8_t transactionOpen_ = 0;
    uint8_t echoSql_ = 1;
};

}  // namespace scrivane
