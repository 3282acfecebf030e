/*
 * Holds the SqlScript members that own and free the script's lists, keep error texts, variables
 * and source names, map a batch number to its load, store changed texts, append batch records with
 * their notes, and give back a batch's text from the store or from its file's mapping. Batches are
 * numbered 1..batchCount_ in the order addBatch accepts them, and notes_ is filled in that same
 * ascending order. The const readers share mutable caches: currentCopy_ with copiedNumber_, the
 * lineLoad_/lineOffset_/lineNumber_ counting position, and checksum_ with summedThrough_.
 */
#include "scrivane/script/script.h"

#include "scrivane/core/dictionary.h"
#include "scrivane/script/scriptload.h"
#include "scrivane/script/splitter.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace scrivane {

// A node of the source-name list, newest first; text is a strdup copy that the node owns.
struct SqlScript::SourceCopy {
    SourceCopy* next;
    char* text;
};

// The dictionary is the only allocation that can fail here, so a null result is turned into the
// exception.
SqlScript::SqlScript(DbHandle& db) : variables_(Dictionary::create(DictCaseInsensitive)), db_(db) {
    if (variables_ == nullptr) throw ScriptError("Not enough memory to create sublist");
}

// The rollback goes first, while the transaction can still be closed on the handle; after it every
// owned list is freed.
SqlScript::~SqlScript() {
    // A run that did not commit leaves nothing behind.
    if (transactionOpen_ != 0) rollback();
    Dictionary::destroy(variables_);
    // Each list is walked by saving next before its node is freed.
    for (ErrorEntry* entry = errors_; entry != nullptr;) {
        ErrorEntry* next = entry->next;
        std::free(entry->text);
        std::free(entry);
        entry = next;
    }
    std::free(notes_);
    for (Load* load = loads_; load != nullptr;) {
        Load* next = load->next;
        std::free(load->name);
        delete load;
        load = next;
    }
    for (SourceCopy* copy = sources_; copy != nullptr;) {
        SourceCopy* next = copy->next;
        std::free(copy->text);
        std::free(copy);
        copy = next;
    }
    std::free(lastError_);
}

void SqlScript::setError(const char* text) {
    // Clearing the line here means a caller that wants a line must set errorLine_ after the text,
    // as loadFrom does; a failed strdup leaves no text, which lastError() reads as "".
    errorLine_ = 0;
    std::free(lastError_);
    lastError_ = text != nullptr ? strdup(text) : nullptr;
}

void SqlScript::setErrorFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    // vasprintf leaves the pointer undefined on failure, so it is reset to null.
    if (vasprintf(&text, format, args) < 0) text = nullptr;
    va_end(args);
    errorLine_ = 0;
    std::free(lastError_);
    lastError_ = text;
}

int SqlScript::setVariable(const char* name, const char* text) {
    setError(nullptr);
    if (name == nullptr) {
        setError("Variable name missing");
        return -1;
    }
    if (text == nullptr) {
        variables_->remove(name);
        return 0;
    }
    // The dictionary copies both key and value, so the const_cast never lets it write through the
    // caller's text.
    if (variables_->insert(name, const_cast<char*>(text), DictCopyKey | DictCopyValue) < 0) {
        setErrorFormat("Out of memory setting variable %s", name);
        return -1;
    }
    return 0;
}

int SqlScript::setVariable(const char* name, int value) {
    // 16 bytes hold the longest 32-bit value, "-2147483648" (11 characters), with its NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return setVariable(name, text);
}

char* SqlScript::keepSource(const char* source) {
    // Only the newest copy is compared: consecutive loads with one source share its copy, but
    // alternating names each get a new one.
    if (sources_ != nullptr && std::strcmp(sources_->text, source) == 0) return sources_->text;
    SourceCopy* copy = static_cast<SourceCopy*>(std::malloc(sizeof(SourceCopy)));
    char* text = strdup(source);
    if (copy == nullptr || text == nullptr) {
        std::free(copy);
        std::free(text);
        return nullptr;
    }
    copy->next = sources_;
    copy->text = text;
    sources_ = copy;
    return text;
}

SqlScript::Load* SqlScript::loadOf(int32_t number) const {
    // Numbers outside 1..batchCount_ give null.
    if (number < 1 || number > batchCount_) return nullptr;
    // Loads are few and the cursor walks forward: start from the cursor's.
    Load* load = currentLoad_ != nullptr && currentLoad_->firstNumber <= number ? currentLoad_ : loads_;
    while (load->next != nullptr && load->next->firstNumber <= number) load = load->next;
    return load;
}

script::StoredBatch* SqlScript::storeText(const char* text, size_t length, int64_t firstLine) {
    // Keeps header, text and NUL within size_t.
    if (length > SIZE_MAX - sizeof(script::StoredBatch) - 1) return nullptr;
    script::StoredBatch* stored =
        static_cast<script::StoredBatch*>(store_.allocate(sizeof(script::StoredBatch) + length + 1));
    if (stored == nullptr) return nullptr;
    stored->firstLine = firstLine;
    char* copy = stored->text();
    if (length != 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return stored;
}

int SqlScript::addBatch(script::BatchRecord record, uint32_t check, script::StoredBatch* stored, const char* note,
                        size_t noteLength) {
    // batchCount_ is an int32_t, so INT32_MAX batches is the limit.
    if (batchCount_ == INT32_MAX) {
        setError("Too many query batches in one script");
        return -1;
    }
    char* noteCopy = nullptr;
    if (note != nullptr) {
        // The notes array grows, doubling from 16, before anything else changes, so a failure here
        // leaves no batch added.
        if (noteCount_ == noteRoom_) {
            const size_t room = noteRoom_ != 0 ? noteRoom_ * 2 : 16;
            void* grown = std::realloc(notes_, room * sizeof *notes_);
            if (grown == nullptr) {
                setErrorFormat("Out of memory adding query batch %d", batchCount_ + 1);
                return -1;
            }
            notes_ = static_cast<NoteEntry*>(grown);
            noteRoom_ = room;
        }
        noteCopy = store_.copyText(note, noteLength);
    }
    if (noteCopy != nullptr) record.flags |= script::BatchRecord::kHasNote;
    // The flag is set on the record before it is added, so a record and its note entry are
    // accepted together.
    if ((note != nullptr && noteCopy == nullptr) || !batches_.add(record, check, stored)) {
        setErrorFormat("Out of memory adding query batch %d", batchCount_ + 1);
        return -1;
    }
    ++batchCount_;
    // Entries are appended with the new, largest number, which keeps notes_ sorted for
    // currentNote's binary search.
    if (noteCopy != nullptr) notes_[noteCount_++] = {batchCount_, noteCopy};
    return 0;
}

const char* SqlScript::batchText(int32_t number, script::TextBuffer& work, size_t* length, bool scan) const {
    const script::BatchRecord record = batches_.at(number);
    if ((record.flags & script::BatchRecord::kStored) != 0) {
        const char* text = batches_.stored(number)->text();
        *length = std::strlen(text);
        return text;
    }
    const Load* load = loadOf(number);
    // Once the file was found changed, its bytes are never handed out.
    if (load->changed) return nullptr;
    const char* span = load->file.view(record.offset, record.length,
                                       scan ? script::ScriptFile::Window::Scan : script::ScriptFile::Window::Run);
    if (span == nullptr) return nullptr;
    if ((record.flags & script::BatchRecord::kTranslate) == 0) {
        *length = record.length;
        return span;
    }
    work.clear();
    // A batch that ends where the file ends gets the same endsInput the loader gave it, so it
    // translates to the same text.
    const bool endsInput = record.offset + record.length == load->file.size();
    if (!script::TranslateSpan(span, record.length, endsInput, work)) return nullptr;
    *length = work.length();
    return work.data();
}

uint32_t SqlScript::checksum() const {
    script::TextBuffer work;
    // The sum is carried in summedThrough_ and checksum_, so each batch is hashed once across
    // calls; the uint32_t addition wraps.
    for (; summedThrough_ < batchCount_; ++summedThrough_) {
        size_t length = 0;
        const char* text = batchText(summedThrough_ + 1, work, &length, true);
        // summedThrough_ stays on the unreadable batch, so the next call tries it again.
        if (text == nullptr) break;  // asked again later, the rest is summed then
        checksum_ += TextHash16Bytes(text, length);
    }
    // Scan windows opened by batchText are given back so they do not stay mapped.
    for (const Load* load = loads_; load != nullptr; load = load->next) load->file.releaseScan();
    return checksum_;
}

const char* SqlScript::currentText(size_t* length) const {
    *length = 0;
    if (current_ == 0) return nullptr;
    // Neither stored nor translated: the mapped span is returned as it is, without a copy and
    // without a NUL.
    if ((batches_.at(current_).flags & (script::BatchRecord::kStored | script::BatchRecord::kTranslate)) == 0) {
        const char* text = batchText(current_, currentCopy_, length);
        return text != nullptr ? text : "";
    }
    const char* text = currentSql();
    *length = std::strlen(text);
    return text;
}

const char* SqlScript::currentSql() const {
    if (current_ == 0) return "";
    if (const script::StoredBatch* stored = batches_.stored(current_)) return stored->text();
    // copiedNumber_ is cleared first so that a failed copy never leaves a stale batch marked as
    // held.
    if (copiedNumber_ != current_) {
        copiedNumber_ = 0;
        size_t length = 0;
        const char* text = batchText(current_, currentCopy_, &length);
        if (text == nullptr) return "";
        // A translated batch was already written into currentCopy_ as the work buffer; only a span
        // from the mapping is appended.
        if (text != currentCopy_.data()) {
            currentCopy_.clear();
            if (!currentCopy_.append(text, length)) return "";
        }
        if (currentCopy_.terminate() == nullptr) return "";
        copiedNumber_ = current_;
    }
    return currentCopy_.data();
}

const char* SqlScript::currentError() const {
    for (const ErrorEntry* entry = errors_; entry != nullptr; entry = entry->next) {
        if (entry->number == current_) return entry->text;
    }
    return nullptr;
}

void SqlScript::setBatchError(int32_t number, const char* text) {
    // An existing entry for the number is unlinked first, so each batch has at most one error
    // text.
    ErrorEntry** link = &errors_;
    while (*link != nullptr && (*link)->number != number) link = &(*link)->next;
    if (*link != nullptr) {
        ErrorEntry* entry = *link;
        *link = entry->next;
        std::free(entry->text);
        std::free(entry);
    }
    if (text == nullptr) return;
    // Without memory the batch keeps no text; its status still says it failed.
    ErrorEntry* entry = static_cast<ErrorEntry*>(std::malloc(sizeof(ErrorEntry)));
    char* copy = strdup(text);
    if (entry == nullptr || copy == nullptr) {
        std::free(entry);
        std::free(copy);
        return;
    }
    *entry = {errors_, number, copy};
    errors_ = entry;
}

int32_t SqlScript::currentStatus() const { return current_ != 0 ? batches_.status(current_) : 0; }

const char* SqlScript::currentSource() const {
    const Load* load = loadOf(current_);
    return load != nullptr ? load->source : nullptr;
}

const char* SqlScript::currentFile() const {
    const Load* load = loadOf(current_);
    return load != nullptr ? load->name : nullptr;
}

const char* SqlScript::currentNote() const {
    // The flag spares the search for batches without a note.
    if (current_ == 0 || (batches_.at(current_).flags & script::BatchRecord::kHasNote) == 0) return nullptr;
    const NoteEntry* const end = notes_ + noteCount_;
    const NoteEntry* const found =
        std::lower_bound(static_cast<const NoteEntry*>(notes_), end, current_, [](const NoteEntry& e, int32_t n) { return e.number < n; });
    return found != end && found->number == current_ ? found->text : nullptr;
}

int64_t SqlScript::currentLine() const {
    if (current_ == 0) return 0;
    // Stored batches kept their first line at load; for the others the line is counted up to the
    // batch's offset.
    if (const script::StoredBatch* stored = batches_.stored(current_)) return stored->firstLine;
    // Counted in the file from the last answer when it lies before, else
    // from the start: failures are reported once, so this is paid rarely.
    const Load* load = loadOf(current_);
    const uint64_t target = batches_.at(current_).offset;
    if (lineLoad_ != load || lineOffset_ > target) {
        lineLoad_ = load;
        lineOffset_ = 0;
        lineNumber_ = 1;
    }
    // A window at a time: the file may be larger than the address space.
    const size_t step = load->file.windowSize();
    while (lineOffset_ < target) {
        const size_t length = target - lineOffset_ < step ? static_cast<size_t>(target - lineOffset_) : step;
        const char* text = load->file.view(lineOffset_, length, script::ScriptFile::Window::Scan);
        if (text == nullptr) break;  // the count stops where the file cannot be read
        lineNumber_ += script::CountLines(text, length);
        lineOffset_ += length;
    }
    load->file.releaseScan();
    // When a view fails, 0 is returned, but the partial position stays cached, since lineNumber_
    // still matches lineOffset_.
    return lineOffset_ == target ? lineNumber_ : 0;
}

}  // namespace scrivane
