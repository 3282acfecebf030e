#include "scrivane/script/script.h"

#include "scrivane/core/dictionary.h"
#include "scrivane/script/textbuffer.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace {

// Batches at least this long hand over their buffer instead of being copied;
// smaller ones are copied so the working buffer keeps its room.
constexpr size_t kHandOverLength = 1u << 20;

// Moves the text of `buffer` into `store` at its own size: a copy, or the
// buffer's storage itself for a large text. Null when memory runs out.
char* StoreText(script::BatchStore& store, script::TextBuffer& buffer) {
    if (buffer.length() >= kHandOverLength) return store.adopt(buffer.release());
    return store.copyText(buffer.data(), buffer.length());
}

}  // namespace

struct SqlScript::SourceCopy {
    SourceCopy* next;
    char* text;
};

SqlScript::SqlScript(DbHandle& db) : variables_(Dictionary::create(DictCaseInsensitive)), db_(db) {
    if (variables_ == nullptr) throw ScriptError("Not enough memory to create sublist");
}

SqlScript::~SqlScript() {
    // A run that did not commit leaves nothing behind.
    if (transactionOpen_ != 0) rollback();
    Dictionary::destroy(variables_);
    currentBatch_ = nullptr;
    // Records and texts go with their stores; only the error texts are separate.
    for (ScriptBatch* batch = firstBatch_; batch != nullptr; batch = batch->next) std::free(batch->error);
    for (SourceCopy* copy = sources_; copy != nullptr;) {
        SourceCopy* next = copy->next;
        std::free(copy->text);
        std::free(copy);
        copy = next;
    }
    std::free(lastError_);
}

void SqlScript::setError(const char* text) {
    errorLine_ = 0;
    std::free(lastError_);
    lastError_ = text != nullptr ? strdup(text) : nullptr;
}

void SqlScript::setErrorFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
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
    if (variables_->insert(name, const_cast<char*>(text), DictCopyKey | DictCopyValue) < 0) {
        setErrorFormat("Out of memory setting variable %s", name);
        return -1;
    }
    return 0;
}

int SqlScript::setVariable(const char* name, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return setVariable(name, text);
}

char* SqlScript::keepSource(const char* source) {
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

uint32_t SqlScript::checksum() const {
    const ScriptBatch* batch = summedThrough_ != nullptr ? summedThrough_->next : firstBatch_;
    for (; batch != nullptr; batch = batch->next) {
        checksum_ += TextHash16(batch->sql, false);
        summedThrough_ = batch;
    }
    return checksum_;
}

int SqlScript::addBatch(script::TextBuffer& text, const char* note, size_t noteLength, char* source) {
    if (batchCount_ == INT32_MAX) {
        setError("Too many query batches in one script");
        return -1;
    }
    // On failure the pieces already carved stay unused in the store; nothing
    // is linked, so the script is as before.
    char* sql = StoreText(store_, text);
    char* noteCopy = note == nullptr || sql == nullptr ? nullptr : store_.copyText(note, noteLength);
    ScriptBatch* batch = sql == nullptr || (noteCopy == nullptr && note != nullptr)
                             ? nullptr
                             : static_cast<ScriptBatch*>(records_.allocate(sizeof(ScriptBatch)));
    if (batch == nullptr) {
        setErrorFormat("Out of memory adding query batch %d", batchCount_ + 1);
        return -1;
    }

    batch->sql = sql;
    batch->source = source;
    batch->note = noteCopy;
    batch->number = ++batchCount_;
    batch->status = 1;
    if (lastBatch_ != nullptr) {
        lastBatch_->next = batch;
    } else {
        firstBatch_ = batch;
    }
    lastBatch_ = batch;
    return 0;
}

}  // namespace scrivane
