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
// Memory: the script file stays mapped while the script lives and every
// batch that runs as the file holds it is sent from the mapping with its
// length; the script keeps about six bytes per batch (seven once batches
// pass 1 KB, more for a batch after a long comment). Only a batch whose text the
// loader changes (variables, the product prefix) is copied when it is
// loaded; one whose CR LF pairs read as LF is translated into a working
// buffer when it runs. Before a batch is sent from the file, the file's size
// and modification time and the batch's bytes are checked against what the
// load saw: a script file changed, truncated or rewritten under the run
// fails the batch instead of running a text that was never loaded.
//
// One thread at a time. The script refers to its database handle and never
// owns it: the handle must outlive the script.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "scrivane/script/batchstore.h"
#include "scrivane/script/batchtable.h"
#include "scrivane/script/textbuffer.h"

namespace scrivane {

class DbHandle;
struct Dictionary;

namespace script {
class ScriptFile;
}  // namespace script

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

    // Statement mode: later loads make each SQL statement a batch of its own
    // (it ends at ';' or at the delimiter a "DELIMITER x" line sets, outside
    // quotes, comments, dollar quotes and BEGIN ... END bodies; separator
    // lines still end one). `backslashEscapes`: a backslash in a quoted text
    // escapes the next character, as MySQL reads strings. Off by default:
    // batches end at separator lines only.
    void setSplitStatements(bool on, bool backslashEscapes = false) {
        splitStatements_ = on;
        backslashEscapes_ = backslashEscapes;
    }
    bool echo() const { return echoSql_ != 0; }
    // Script files larger than `bytes` are mapped that many bytes at a time,
    // so that a script of any size needs bounded address space (64 MiB by
    // default; 0 restores that). Affects later loads.
    void setMapWindow(size_t bytes) { mapWindow_ = bytes; }
    // Before a batch is sent from its file, its own bytes are checked against
    // the load every time; the file's size and modification time (a system
    // call) at most once every `milliseconds` (1 by default; 0: before every
    // batch), and always before the last batch of the file.
    void setFileCheckInterval(int32_t milliseconds) { fileCheckNs_ = milliseconds < 0 ? 0 : milliseconds * 1000000LL; }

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

    // The batch under the cursor: its text ("" without one), NUL-terminated.
    // A batch sent from the file is copied into a buffer of the script for
    // this: the text is valid until the cursor moves or the batch runs; ""
    // when memory for the copy runs out.
    const char* currentSql() const;
    // The same text without a copy where the file holds it as it is:
    // `*length` bytes, not NUL-terminated, valid as currentSql() is. The text
    // of a file that changed under the run reads as "".
    const char* currentText(size_t* length) const;
    // Its error text (null after success or without one), number (0 without
    // one), status, source and note.
    const char* currentError() const;
    int32_t currentNumber() const { return current_; }
    int32_t currentStatus() const;
    const char* currentSource() const;
    const char* currentNote() const;
    // The 1-based line of its script file that the batch under the cursor
    // begins on (0 without one), and the name of that file as load() got it.
    int64_t currentLine() const;
    const char* currentFile() const;

    DbHandle& handle() const { return db_; }

private:
    struct SourceCopy;
    struct Load;
    struct NoteEntry;
    struct ErrorEntry;

    // Opens a load of `name` (file or memory), appends it and splits it.
    int loadFrom(Load* load, const char* source);
    void setErrorFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One copy of `source` per distinct name, owned by the script; null when
    // memory runs out.
    char* keepSource(const char* source);
    // Appends a record; -1 with lastError set when memory runs out or the
    // count is at its limit, nothing added then. The note, when given, is
    // copied.
    // `stored` is the batch's text when the loader changed it; `check`, of
    // the span, otherwise.
    int addBatch(script::BatchRecord record, uint32_t check, script::StoredBatch* stored, const char* note,
                 size_t noteLength);
    // Copies a changed batch text into the store; null when memory runs out.
    script::StoredBatch* storeText(const char* text, size_t length, int64_t firstLine);
    // The load that batch `number` belongs to.
    Load* loadOf(int32_t number) const;
    // The text of batch `number` as it runs: stored, or the file's bytes
    // (translated into `work` when they hold CR LF). Null when memory runs
    // out, or when the file changed under the run. `scan`: read through the
    // file's scan window, which leaves the text a run is sending in place.
    const char* batchText(int32_t number, script::TextBuffer& work, size_t* length, bool scan = false) const;
    // True when batch `number`, whose bytes in the file are span[0, length)
    // (span null once the load is marked changed), can be sent from its file now: the
    // file is as loaded and so are the batch's bytes. Marks the load changed
    // when not.
    bool fileIntact(int32_t number, Load& load, const char* span, uint32_t length) const;
    // Replaces the error text of batch `number` (null: it has none).
    void setBatchError(int32_t number, const char* text);
    // Runs a stored text (unless it just ran, `firstRun` false) with the
    // procedure retries that rewrite it in place.
    int executeStored(int32_t number, bool firstRun = true);
    // Status and error text of batch `number` from the handle's last outcome.
    int finishBatch(int32_t number);
    // Fails batch `number` with a formatted error text; -1.
    int failBatch(int32_t number, const char* format, ...) __attribute__((format(printf, 3, 4)));

    script::BatchTable batches_;     // a few bytes a batch, in file order
    script::BatchStore store_;       // changed batch texts and notes
    Dictionary* variables_;          // owned; case-insensitive; values are owned texts
    DbHandle& db_;                   // not owned
    Load* loads_ = nullptr;          // owned, in load order; each maps its file for the script's life
    Load* lastLoad_ = nullptr;
    NoteEntry* notes_ = nullptr;     // owned array (malloc) of the batches that have notes, by number
    size_t noteCount_ = 0;
    size_t noteRoom_ = 0;
    ErrorEntry* errors_ = nullptr;   // owned list of the error texts of failed batches
    SourceCopy* sources_ = nullptr;  // owned copies of the source names
    int32_t batchCount_ = 0;
    int32_t current_ = 0;            // execution cursor, a batch number; 0 until the first rewind and after the end
    mutable Load* currentLoad_ = nullptr;     // the load of current_, or null
    mutable script::TextBuffer currentCopy_;  // currentSql()/currentText() of a batch sent from its file
    mutable int32_t copiedNumber_ = 0;        // the batch currentCopy_ holds, 0 when none
    script::TextBuffer runText_;              // a translated batch being executed
    // currentLine() state: the line that starts at offset lineOffset_ of lineLoad_.
    mutable const Load* lineLoad_ = nullptr;
    mutable uint64_t lineOffset_ = 0;
    mutable int64_t lineNumber_ = 1;
    // checksum() state: the sum over batches 1..summedThrough_; later
    // batches are summed when asked for.
    mutable uint32_t checksum_ = 0;
    mutable int32_t summedThrough_ = 0;
    char* lastError_ = nullptr;  // owned or null
    int64_t errorLine_ = 0;      // line of the file lastError_ is about, 0 when none
    size_t mapWindow_ = 0;       // ScriptFile window size of later loads, 0 for its default
    int64_t fileCheckNs_ = 1000000;  // nanoseconds between readings of a file's size and time
    bool splitStatements_ = false;
    bool backslashEscapes_ = false;
    uint8_t transactionOpen_ = 0;
    uint8_t echoSql_ = 1;
};

}  // namespace scrivane
