// Template expanders on arbitrary templates and values.
//
// Input: lines "name=value" up to the first NUL byte build the dictionary;
// the bytes after it are the template (cut at any further NUL).
#include "scrivane/core/dictionary.h"
#include "scrivane/util/plaintemplate.h"
#include "scrivane/util/varsubst.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace scrivane;

namespace {

using Table = std::unique_ptr<Dictionary, decltype(&Dictionary::destroy)>;

// Aborting makes the fuzzer record the input as a crash.
void Check(bool condition) {
    if (!condition) std::abort();
}

// Each '\n'-separated line is split at its first '='. Lines without '=' are skipped, so "a=1\nb"
// gives only a = "1".
void BuildValues(const std::string& valueLines, Dictionary* values) {
    size_t start = 0;
    while (start <= valueLines.size()) {
        size_t end = valueLines.find('\n', start);
        if (end == std::string::npos) end = valueLines.size();
        const std::string line = valueLines.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            std::string name = line.substr(0, equals);
            std::string value = line.substr(equals + 1);
            std::string numeric = value;
            // The numeric check runs on a copy, so the value inserted below is the unmodified
            // text.
            IsNumericText(',', &numeric[0]);  // in place, never past the text
            Check(numeric.size() == value.size());
            // The key and the value come from locals that die at the end of this iteration, which
            // is why both copy flags are passed.
            values->insert(name.c_str(), &value[0], DictCopyKey | DictCopyValue);
        }
        // Once end reaches the size, start goes one past it and the loop stops. Because of the <=
        // test, an empty or '\n'-terminated text still visits its last, empty line.
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Without a NUL, the whole input is the template and the dictionary stays empty.
    const size_t split = input.find('\0');
    const std::string valueLines = split == std::string::npos ? std::string() : input.substr(0, split);
    const std::string rest = split == std::string::npos ? input : input.substr(split + 1);
    // The template stops at a second NUL. With none, find returns npos and substr keeps the rest.
    const std::string templateText = rest.substr(0, rest.find('\0'));

    Table values(Dictionary::create(0), &Dictionary::destroy);
    Check(values != nullptr);
    BuildValues(valueLines, values.get());

    using Expander = char* (*)(const char*, const Dictionary*);
    // Without a '$', every expander must return the template unchanged.
    const bool hasReference = templateText.find('$') != std::string::npos;
    for (Expander expand : {ExpandHtmlTemplate, ExpandEscapedTemplate, ExpandSqlTemplate, ExpandTemplate}) {
        char* out = expand(templateText.c_str(), values.get());
        Check(out != nullptr);
        if (!hasReference) Check(templateText == out);
        std::free(out);
    }

    // CollectTemplateNames takes a writable pointer, so it gets a copy that must come back equal
    // to the template.
    std::string writable = templateText;
    Table names(Dictionary::create(0), &Dictionary::destroy);
    Check(names != nullptr);
    CollectTemplateNames(&writable[0], names.get());
    Check(writable == templateText);
    // Every collected name expands (to the empty value) in the plain expander.
    char* expanded = ExpandTemplate(templateText.c_str(), names.get());
    Check(expanded != nullptr);
    std::free(expanded);
    return 0;
}
