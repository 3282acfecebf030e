// Loading a script file: the splitter finds the batches in the mapped file,
// each is translated and substituted as needed and added.
#include "scrivane/script/script.h"
#include "scrivane/script/scriptfile.h"
#include "scrivane/script/splitter.h"
#include "scrivane/script/substitute.h"
#include "scrivane/script/textbuffer.h"

#include <cstring>

namespace scrivane {

namespace {

// Pages of the file already split are released every this many bytes, so a
// script of any size keeps a bounded resident set while it is scanned.
constexpr size_t kDropWindow = 32u << 20;

// Room the working buffers start with and grow by at least.
constexpr size_t kBufferStep = 131072;

}  // namespace

int SqlScript::load(const char* path, const char* source) {
    setError(nullptr);
    if (path == nullptr) {
        setError("No script file given");
        return -1;
    }
    script::ScriptFile file;
    if (file.open(path) != 0) {
        switch (file.failure()) {
            case script::ScriptFile::Failure::NoMemory:
                setErrorFormat("Out of memory mapping %s", path);
                break;
            case script::ScriptFile::Failure::Read:
                setErrorFormat("Can't read %s: %s", path, std::strerror(file.errorNumber()));
                break;
            default:
                setErrorFormat("Can't open %s for read", path);
                break;
        }
        return -1;
    }
    return loadFrom(file, path, source);
}

int SqlScript::loadBuffer(const void* bytes, size_t length, const char* name, const char* source) {
    setError(nullptr);
    script::ScriptFile file;
    if (file.openMemory(bytes, length) != 0) {
        setError("Out of memory copying the script");
        return -1;
    }
    return loadFrom(file, name != nullptr ? name : "script", source);
}

int SqlScript::loadFrom(script::ScriptFile& file, const char* name, const char* source) {
    char* sourceCopy = nullptr;
    if (source != nullptr && (sourceCopy = keepSource(source)) == nullptr) {
        setError("Out of memory copying the source name");
        return -1;
    }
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

    script::Splitter splitter(text, size);
    script::Substituter substituter(*variables_);
    script::TextBuffer translated;
    script::TextBuffer batch;
    translated.setMinimumStep(kBufferStep);
    batch.setMinimumStep(kBufferStep);
    script::SplitBatch found;
    size_t dropped = 0;
    int got;
    while ((got = splitter.next(found)) > 0) {
        const char* span = text + found.begin;
        size_t length = found.length;
        const bool endsInput = found.begin + found.length == size;
        if (script::SpanNeedsTranslation(span, length, endsInput)) {
            translated.clear();
            if (!script::TranslateSpan(span, length, endsInput, translated)) {
                setError("Out of memory re-allocating query buffer");
                return -1;
            }
            span = translated.data();
            length = translated.length();
        }
        batch.clear();
        const int changed = substituter.run(span, length, batch);
        if (changed < 0 || (changed == 0 && !batch.append(span, length))) {
            setError("Out of memory re-allocating query buffer");
            return -1;
        }
        if (addBatch(batch, found.note, found.noteLength, sourceCopy) != 0) return -1;
        const size_t done = skip + found.begin + found.length;
        if (done - dropped >= kDropWindow) {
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
    return 0;
}

}  // namespace scrivane
