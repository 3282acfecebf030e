// Composing connection strings without letting a value inject attributes.
#include "scrivane/dbpool/connstring.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool NeedsBraces(const char* value) {
    size_t length = strlen(value);
    if (length == 0) return false;
    if (IsBlank(value[0]) || IsBlank(value[length - 1])) return true;
    return strpbrk(value, ";{}") != nullptr;
}

// Bytes `value` takes in the string, braces and doubled '}' included.
size_t ValueLength(const char* value) {
    if (!NeedsBraces(value)) return strlen(value);
    size_t length = 2;
    for (const char* p = value; *p != '\0'; ++p) length += (*p == '}') ? 2 : 1;
    return length;
}

char* AppendPair(char* out, const char* key, const char* value) {
    size_t keyLength = strlen(key);
    memcpy(out, key, keyLength);
    out += keyLength;
    if (!NeedsBraces(value)) {
        size_t length = strlen(value);
        memcpy(out, value, length);
        out += length;
    } else {
        *out++ = '{';
        for (const char* p = value; *p != '\0'; ++p) {
            *out++ = *p;
            if (*p == '}') *out++ = '}';
        }
        *out++ = '}';
    }
    *out++ = ';';
    return out;
}

}  // namespace

char* DbComposeConnectionString(const char* dsn, const char* user, const char* password,
                                const char* applicationName) {
    const char* keys[4] = {"DSN=", "UID=", "PWD=", "APP="};
    // An absent user, password or application name is left out altogether:
    // an empty UID or PWD would override the credentials stored with the
    // data source.
    const char* values[4] = {dsn ? dsn : "", user, password, applicationName};
    size_t total = 1;
    for (int i = 0; i < 4; ++i) {
        if (values[i] != nullptr) total += strlen(keys[i]) + ValueLength(values[i]) + 1;
    }
    char* text = static_cast<char*>(malloc(total));
    if (text == nullptr) return nullptr;
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        if (values[i] != nullptr) out = AppendPair(out, keys[i], values[i]);
    }
    *out = '\0';
    return text;
}

void DbFreeSecretText(char* text) {
    if (text == nullptr) return;
    // volatile so the wipe of a dying buffer is not optimised away.
    volatile char* p = text;
    while (*p != '\0') *p++ = '\0';
    free(text);
}

}  // namespace scrivane
