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
    load->file.setWindowSize(mapWindow_);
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
    const unsigned char* head = reinterpret_cast<const unsigned char*>(file.view(0, file.size() < 3 ? file.size() : 3));
    if (head == nullptr) {
        setErrorFormat("Out of memory mapping %s", name);
        return -1;
    }
    size_t skip = 0;
    if (file.size() >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
        setErrorFormat("%s is UTF-16 text (it starts with a UTF-16 byte-order mark); "
                       "save it as UTF-8 or single-byte text",
                       name);
        return -1;
    }
    if (file.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) skip = 3;

    const script::SplitMode mode = splitStatements_ ? script::SplitMode::Statements : script::SplitMode::Batches;
    script::Substituter substituter(*variables_);
    script::TextBuffer translated;
    script::TextBuffer substituted;
    translated.setMinimumStep(kBufferStep);
    substituted.setMinimumStep(kBufferStep);
    script::SplitBatch found;
    size_t dropped = 0;
    int got = 0;
    script::Splitter::Failure failure = script::Splitter::Failure::None;
    int64_t failureLine = 0;
    // The file is split a mapping window at a time. A split whose outcome
    // depends on bytes past the window's end (a batch running into it, a
    // comment whose close is not in it) is taken again from where it began,
    // over a window that starts there; a window that cannot hold one batch
    // grows until it can.
    uint64_t base = skip;  // file offset of the window's first byte
    script::SplitState state;
    size_t reach = file.windowSize();
    for (bool more = true; more;) {
        const uint64_t rest = file.size() - base;
        const size_t length = rest < reach ? static_cast<size_t>(rest) : reach;
        const bool last = length == rest;
        const char* text = file.view(base, length);
        if (text == nullptr) {
            setErrorFormat("Out of memory mapping %s", name);
            return -1;
        }
        script::Splitter splitter(text, length, mode, backslashEscapes_, state);
        size_t resume = 0;  // where the split stood before the last call
        more = false;
        for (;;) {
            const script::SplitState before = splitter.state();
            resume = splitter.position();
            got = splitter.next(found);
            if (got >= 0 && !last && splitter.reachedEnd()) {
                state = before;
                more = true;
                break;
            }
            if (got <= 0) break;
            const char* span = text + found.begin;
            const size_t spanLength = found.length;
            const uint64_t offset = base + found.begin;
            const bool endsInput = last && found.begin + found.length == length;
            // Most batches have nothing to translate or substitute: one
            // pass, which stops at the first byte that may, tells.
            const bool plain = !script::SpanHasMarks(span, spanLength);
            const bool translate = !plain && script::SpanNeedsTranslation(span, spanLength, endsInput);
            script::BatchRecord record;
            record.offset = offset;
            record.length = static_cast<uint32_t>(spanLength);  // at most kLargestBatch
            script::StoredBatch* stored = nullptr;
            uint32_t check = 0;
            substituted.clear();
            int changed = plain ? 0 : substituter.run(span, spanLength, substituted);
            // A reference to an unset variable substitutes to itself.
            if (changed > 0 && substituted.length() == spanLength &&
                std::memcmp(substituted.data(), span, spanLength) == 0) {
                changed = 0;
            }
            if (changed > 0 && translate) {
                // Lines are read as text first, and substituted as such.
                translated.clear();
                substituted.clear();
                changed = script::TranslateSpan(span, spanLength, endsInput, translated)
                              ? substituter.run(translated.data(), translated.length(), substituted)
                              : -1;
            }
            if (changed < 0) {
                setError("Out of memory re-allocating query buffer");
                return -1;
            }
            if (changed > 0) {
                stored = storeText(substituted.data(), substituted.length(), found.firstLine);
                if (stored == nullptr) {
                    setErrorFormat("Out of memory adding query batch %d", batchCount_ + 1);
                    return -1;
                }
            } else {
                record.flags = translate ? script::BatchRecord::kTranslate : 0;
                check = script::SpanCheck(span, spanLength);
            }
            if (addBatch(record, check, stored, found.note, found.noteLength) != 0) return -1;
            const size_t done = offset + found.length;
            if (done - dropped >= script::kDropWindow) {
                dropped = done;
                file.dropBefore(done);
            }
        }
        if (got < 0) {
            failure = splitter.failure();
            failureLine = splitter.failureLine();
            break;
        }
        if (more) {
            if (resume == 0) {
                reach = length > SIZE_MAX / 2 ? SIZE_MAX : length * 2;  // no batch fit: a longer window
            } else {
                base += resume;
                reach = file.windowSize();
            }
        }
    }
    if (got < 0) {
        switch (failure) {
            case script::Splitter::Failure::Nul:
                setErrorFormat("%s holds a NUL byte on line %lld; it is not a text file", name,
                               static_cast<long long>(failureLine));
                break;
            case script::Splitter::Failure::TooLarge:
                setErrorFormat("The batch beginning on line %lld of %s is larger than 1 GiB; "
                               "split it into smaller batches",
                               static_cast<long long>(failureLine), name);
                break;
            default:
                setError("Out of memory re-allocating query buffer");
                break;
        }
        errorLine_ = failureLine;
        return -1;
    }
    if (!file.unchanged()) {
        setErrorFormat("%s changed while it was loaded", name);
        return -1;
    }
    return 0;
}

}  // namespace scrivane
