#include "app/batchreport.h"

#include "scrivane/script/script.h"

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

void WriteBatchPlace(std::FILE* out, const SqlScript& script) {
    const long long line = script.currentLine();
    const char* file = script.currentFile();
    if (line > 0 && file != nullptr) std::fprintf(out, "at line %lld of %s\n", line, file);
}

void WriteLoadFailurePlace(std::FILE* out, const SqlScript& script, const char* path) {
    const long long line = script.lastErrorLine();
    if (line > 0) std::fprintf(out, "\nat line %lld of %s\n", line, path);
}

}  // namespace scrivane
