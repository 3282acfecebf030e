// Loading a script file: the splitter finds the batches in the mapped file;
// a batch is recorded as its span, and copied only when substitution
// changes its text.
#include "scrivane/script/script.h"
#include "scrivane/script/scriptload.h"
#include "scrivane/script/splitter.h"
#include "scrivane/script/substitute.h"
#include "scrivane/script/textbuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace scrivane {

namespace {

// Room the working buffers start with and grow by at least.
constexpr size_t kBufferStep = 131072;

}  // namespace

int SqlScript::load(const char* path, const char* source) {
    setError(nullptr);
    if (path == nullptr) {
        setError("No script file given");
        return -1;
    }
    Load* load = new (std::nothrow) Load;
    if (load == nullptr || (load->name = strdup(path)) == nullptr) {
        delete load;
        setError("Out of memory opening the script file");
        return -1;
    }
    if (load->file.open(path) != 0) {
        switch (load->file.failure()) {
            case script::ScriptFile::Failure::NoMemory:
                setErrorFormat("Out of memory mapping %s", path);
                break;
            case script::ScriptFile::Failure::Read:
                setErrorFormat("Can't read %s: %s", path, std::strerror(load->file.errorNumber()));
                break;
            default:
                setErrorFormat("Can't open %s for read", path);
                break;
        }
        std::free(load->name);
        delete load;
        return -1;
    }
    return loadFrom(load, source);
}

int SqlScript::loadBuffer(const void* bytes, size_t length, const char* name, const char* source) {
    setError(nullptr);
    Load* load = new (std::nothrow) Load;
    if (load == nullptr || (load->name = strdup(name != nullptr ? name : "script")) == nullptr ||
        load->file.openMemory(bytes, length) != 0) {
        if (load != nullptr) std::free(load->name);
        delete load;
        setError("Out of memory copying the script");
        return -1;
    }
    return loadFrom(load, source);
}

int SqlScript::loadFrom(Load* load, const char* source) {
    // The load joins the list at once: batches added before a failure stay,
    // and they point into its file.
    load->firstNumber = batchCount_ + 1;
    if (lastLoad_ != nullptr) {
        lastLoad_->next = load;
    } else {
        loads_ = load;
    }
    lastLoad_ = load;
    const char* name = load->name;
    if (source != nullptr && (load->source = keepSource(source)) == nullptr) {
        setError("Out of memory copying the source name");
        return -1;
    }
    script::ScriptFile& file = load->file;
    const unsigned char* head = reinterpret_cast<const unsigned char*>(file.data());
    size_t skip = 0;
    if (file.size() >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
        setErrorFormat("%s is UTF-16 text (it starts with a UTF-16 byte-order mark); "
                       "save it as UTF-8 or single-byte text",
                       name);
        return -1;
    }
    if (file.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) skip = 3;
    const char* text = file.data() + skip;
    const size_t size = file.size() - skip;

    script::Splitter splitter(text, size,
                              splitStatements_ ? script::SplitMode::Statements : script::SplitMode::Batches,
                              backslashEscapes_);
    script::Substituter substituter(*variables_);
    script::TextBuffer translated;
    script::TextBuffer substituted;
    translated.setMinimumStep(kBufferStep);
    substituted.setMinimumStep(kBufferStep);
    script::SplitBatch found;
    size_t dropped = 0;
    int got;
    while ((got = splitter.next(found)) > 0) {
        const char* span = text + found.begin;
        const size_t length = found.length;
        const bool endsInput = found.begin + found.length == size;
        const bool translate = script::SpanNeedsTranslation(span, length, endsInput);
        script::BatchRecord record = {};
        substituted.clear();
        int changed = substituter.run(span, length, substituted);
        // A reference to an unset variable substitutes to itself.
        if (changed > 0 && substituted.length() == length && std::memcmp(substituted.data(), span, length) == 0) {
            changed = 0;
        }
        if (changed > 0 && translate) {
            // Lines are read as text first, and substituted as such.
            translated.clear();
            substituted.clear();
            changed = script::TranslateSpan(span, length, endsInput, translated)
                          ? substituter.run(translated.data(), translated.length(), substituted)
                          : -1;
        }
        if (changed < 0) {
            setError("Out of memory re-allocating query buffer");
            return -1;
        }
        if (changed > 0) {
            record.where = storeText(substituted.data(), substituted.length(), found.firstLine);
            if (record.where == 0) {
                setErrorFormat("Out of memory adding query batch %d", batchCount_ + 1);
                return -1;
            }
        } else {
            record.where = (skip + found.begin) | (translate ? script::BatchRecord::kTranslate : 0);
            record.length = static_cast<uint32_t>(length);  // at most kLargestBatch
            record.check = script::SpanCheck(span, length);
        }
        if (addBatch(record, found.note, found.noteLength) != 0) return -1;
        const size_t done = skip + found.begin + found.length;
        if (done - dropped >= script::kDropWindow) {
            dropped = done;
            file.dropBefore(done);
        }
    }
    if (got < 0) {
        switch (splitter.failure()) {
            case script::Splitter::Failure::Nul:
                setErrorFormat("%s holds a NUL byte on line %lld; it is not a text file", name,
                               static_cast<long long>(splitter.failureLine()));
                break;
            case script::Splitter::Failure::TooLarge:
                setErrorFormat("The batch beginning on line %lld of %s is larger than 1 GiB; "
                               "split it into smaller batches",
                               static_cast<long long>(splitter.failureLine()), name);
                break;
            default:
                setError("Out of memory re-allocating query buffer");
                break;
        }
        errorLine_ = splitter.failureLine();
        return -1;
    }
    if (!file.unchanged()) {
        setErrorFormat("%s changed while it was loaded", name);
        return -1;
    }
    return 0;
}

}  // namespace scrivane
