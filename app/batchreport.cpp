/*
 * Builds the failure-report text for a script's current batch: its SQL capped at ReportedSqlLimit
 * bytes, the file line the batch starts on and, when the server's error ends by naming a line
 * inside the batch, the matching file line. LineWithinBatch parses that error text and
 * WriteBatchPlace adds its offset; WriteLoadFailurePlace reports the line a failed load stopped
 * at.
 */
#include "app/batchreport.h"

#include "scrivane/script/script.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

void WriteReportedSql(std::FILE* out, const SqlScript& script) {
    size_t length = 0;
    const char* text = script.currentText(&length);
    if (text == nullptr) return;
    if (length <= ReportedSqlLimit) {
        std::fwrite(text, 1, length, out);
        return;
    }
    std::fwrite(text, 1, ReportedSqlLimit, out);
    std::fprintf(out, "\n... (%zu more bytes of the batch not shown)", length - ReportedSqlLimit);
}

long long LineWithinBatch(const char* error) {
    if (error == nullptr) return 0;
    static const char kAtLine[] = " at line ";
    const char* found = nullptr;
    // Keeps the last match, so only the trailing " at line L" counts, not one quoted earlier in
    // the message.
    for (const char* at = std::strstr(error, kAtLine); at != nullptr; at = std::strstr(at + 1, kAtLine)) found = at;
    if (found == nullptr) return 0;
    const char* digits = found + sizeof kAtLine - 1;
    char* end = nullptr;
    const long long line = std::strtoll(digits, &end, 10);
    if (end == digits || *digits < '1' || *digits > '9' || line <= 0 || line > (1LL << 40)) return 0;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n' || *end == '.') ++end;
    return *end == '\0' ? line : 0;
}

void WriteBatchPlace(std::FILE* out, const SqlScript& script) {
    const long long line = script.currentLine();
    const char* file = script.currentFile();
    if (line <= 0 || file == nullptr) return;
    std::fprintf(out, "at line %lld of %s\n", line, file);
    const long long within = LineWithinBatch(script.currentError());
    if (within > 1) std::fprintf(out, "the error is at line %lld of %s\n", line + within - 1, file);
}

void WriteLoadFailurePlace(std::FILE* out, const SqlScript& script, const char* path) {
    const long long line = script.lastErrorLine();
    if (line > 0) std::fprintf(out, "\nat line %lld of %s\n", line, path);
}

}  // namespace scrivane
