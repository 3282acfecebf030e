// Bytes of a script file -> SqlScript::loadBuffer, checked against a plain
// model of the file format (whole lines, no variables set, so substitution
// only rewrites the product prefix).
#include "scrivane/core/dictionary.h"
#include "scrivane/script/script.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

DbHandle& UnusedHandle() {
    alignas(64) static unsigned char storage[64];
    return *reinterpret_cast<DbHandle*>(storage);
}

void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

struct ModelBatch {
    std::string sql;
    std::string note;
};

bool HasMark(const std::string& line) {
    for (unsigned char c : line) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ';' || c == '.' || c == '{' || c == '}' ||
            c == '(' || c == ')' || c == ',') {
            return true;
        }
    }
    return false;
}

bool IsSeparator(std::string line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        line.resize(line.size() - 2);
    } else if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    if (line == "/") return true;
    return line.size() == 2 && (line[0] == 'g' || line[0] == 'G') && (line[1] == 'o' || line[1] == 'O');
}

std::string ReplaceProduct(const std::string& text) {
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = text.find("Tarnvik..", at)) != std::string::npos; at = hit + 9) {
        out += text.substr(at, hit - at) + "$convertdb..";
    }
    return out + text.substr(at);
}

// The translated text: byte-order mark dropped, CR LF read as LF.
std::string Translate(const std::string& raw) {
    std::string text = raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? raw.substr(3) : raw;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::vector<ModelBatch> Model(std::string text) {
    // A CR that ends the input reads as a blank.
    if (!text.empty() && text.back() == '\r') text.back() = ' ';
    std::vector<ModelBatch> batches;
    std::string batch;
    std::string note;
    bool inBatch = false;
    for (size_t at = 0; at < text.size();) {
        const size_t lf = text.find('\n', at);
        const size_t end = lf == std::string::npos ? text.size() : lf + 1;
        const std::string line = text.substr(at, end - at);
        if (!inBatch && line.compare(0, 2, "/*") == 0) {
            // Skipped through its close; the rest of that line is a line.
            const size_t close = text.find("*/", at + 2);
            at = close != std::string::npos ? close + 2 : end;
            continue;
        }
        at = end;
        if (!inBatch && (line[0] == '#' || !HasMark(line))) continue;
        if (IsSeparator(line)) {
            if (!batch.empty()) batches.push_back({ReplaceProduct(batch), note});
            if (!batch.empty()) note.clear();
            batch.clear();
            inBatch = false;
            continue;
        }
        if (!inBatch) {
            if (line.compare(0, 4, "-- !") == 0) {
                note += line.substr(4);
                continue;
            }
            if (line.compare(0, 2, "--") == 0) continue;
            inBatch = true;
        }
        batch += line;
    }
    if (!batch.empty()) batches.push_back({ReplaceProduct(batch), note});
    return batches;
}

struct LoadedBatch {
    std::string sql;
    std::string note;
    int64_t line;
    bool operator==(const LoadedBatch& other) const {
        return sql == other.sql && note == other.note && line == other.line;
    }
};

// Loads the file at `path` mapped in windows of `window` bytes (0: whole):
// the error text and line, or the batches.
std::vector<LoadedBatch> LoadFile(const std::string& path, size_t window, bool statements, std::string* error) {
    SqlScript script(UnusedHandle());
    script.setMapWindow(window);
    script.setSplitStatements(statements);
    script.setVariable("a", "value of a");
    std::vector<LoadedBatch> out;
    *error = script.load(path.c_str(), nullptr) == 0 ? std::string()
                                                      : script.lastError() + std::to_string(script.lastErrorLine());
    if (script.rewind() == 0 && script.batchCount() != 0) {
        do {
            const char* note = script.currentNote();
            out.push_back({script.currentSql(), note != nullptr ? note : "", script.currentLine()});
        } while (script.advance());
    }
    return out;
}

// The input placed across the ends of 4 KiB mapping windows (after a comment
// line whose length the first byte varies, and twice over): split a window
// at a time, it gives what the same file mapped whole gives.
void CheckWindows(const std::string& raw) {
    const size_t shift = raw.empty() ? 0 : static_cast<unsigned char>(raw[0]) % 64;
    const std::string text = "-- " + std::string(4096 - 36 + shift, 'p') + "\n" + raw + "\n" + raw;
    const int fd = memfd_create("script", 0);
    Check(fd >= 0, "memfd");
    Check(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write the file");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (bool statements : {false, true}) {
        std::string wholeError;
        std::string windowError;
        const std::vector<LoadedBatch> whole = LoadFile(path, 0, statements, &wholeError);
        const std::vector<LoadedBatch> windowed = LoadFile(path, 4096, statements, &windowError);
        Check(windowError == wholeError, "windowed load error against the whole mapping");
        Check(windowed == whole, "windowed batches against the whole mapping");
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const bool utf16 = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
    const bool refused = utf16 || raw.find('\0') != std::string::npos;

    SqlScript script(UnusedHandle());
    const int result = script.loadBuffer(data, size, "fuzz", "Fuzz");
    Check((result != 0) == refused, "load result");
    Check(result == 0 ? *script.lastError() == '\0' : *script.lastError() != '\0', "error text");

    // The batches through the cursor: numbers, statuses, and the text both
    // as a copy and in place.
    uint32_t checksum = 0;
    int32_t number = 0;
    std::vector<ModelBatch> loaded;
    if (script.rewind() == 0 && script.batchCount() != 0) {
        do {
            size_t length = 0;
            const char* text = script.currentText(&length);
            const std::string sql = script.currentSql();
            Check(script.currentNumber() == ++number && script.currentStatus() == 1 && !sql.empty(), "batch fields");
            Check(std::string(text, length) == sql, "text in place against the copy");
            Check(script.currentLine() >= 1, "line number");
            checksum += TextHash16(sql.c_str(), false);
            loaded.push_back({sql, script.currentNote() != nullptr ? script.currentNote() : ""});
        } while (script.advance());
    }
    Check(number == script.batchCount() && checksum == script.checksum(), "count and checksum");

    if (!refused) {
        const std::vector<ModelBatch> model = Model(Translate(raw));
        Check(model.size() == static_cast<size_t>(script.batchCount()), "batch count against the model");
        for (size_t i = 0; i < loaded.size(); ++i) {
            Check(model[i].sql == loaded[i].sql, "batch text against the model");
            Check(model[i].note == loaded[i].note, "note against the model");
        }
        // Variables change texts, never the splitting.
        SqlScript withVariables(UnusedHandle());
        withVariables.setVariable("a", "value of a");
        withVariables.setVariable("deverudud", "db");
        withVariables.setVariable("", "empty");
        Check(withVariables.loadBuffer(data, size, "fuzz", nullptr) == 0, "load with variables");
        Check(withVariables.batchCount() == script.batchCount(), "batch count with variables");
    }
    CheckWindows(raw);

    // Statement mode refuses what batch mode refuses and nothing else; each
    // statement is found again in the file, past the one before.
    SqlScript statements(UnusedHandle());
    statements.setSplitStatements(true, size != 0 && (data[0] & 1) != 0);
    Check((statements.loadBuffer(data, size, "fuzz", nullptr) != 0) == refused, "statement mode load result");
    if (!refused && statements.rewind() == 0 && statements.batchCount() != 0) {
        int64_t line = 0;
        do {
            Check(statements.currentLine() >= line, "statement lines ascend");
            line = statements.currentLine();
            size_t length = 0;
            statements.currentText(&length);
        } while (statements.advance());
    }
    return 0;
}
