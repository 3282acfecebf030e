#!/usr/bin/env python3
"""Doxygen input filter: the public headers are documented with plain //
comments, so this turns them into documentation comments on the fly.

- A comment block right after '#pragma once' documents the file.
- Any other run of whole-line // comments documents what follows it.
- A // comment after code on the same line documents that member (///<).
- Section rules ("// ---- name") and comments after '}' or a preprocessor
  line stay plain comments.
Text outside `code spans` and "quoted text" is escaped so that characters which are commands
or markup for the generator (\\ @ < > # & %) read as themselves."""
import re
import sys

WHOLE = re.compile(r'^(\s*)//(?!/)(.*)$')
TRAILING = re.compile(r'^(.*?\S)(\s+)//(?!/)(.*)$')
SPECIAL = re.compile(r'([\\@<>#&%])')
# "::" not preceded by a name ("::1", "::ffff:") would be a link request.
LEADING_SCOPE = re.compile(r'(?<![A-Za-z0-9_])::')


def escape_plain(text):
    return LEADING_SCOPE.sub(r'\\::', SPECIAL.sub(r'\\\1', text))


def escape_spans(text, mark, inner):
    """Applies `inner` to the pieces of text outside mark...mark spans."""
    parts = text.split(mark)
    if len(parts) % 2 == 0:  # an unpaired mark: keep it literal
        last = parts.pop()
        parts[-1] += mark + last
    for i in range(0, len(parts), 2):  # the even pieces lie outside spans
        parts[i] = inner(parts[i])
    return mark.join(parts)


def escape(text):
    # Neither code spans nor "quoted text" have their commands read. A quote
    # written as a character ('"') opens no quoted text.
    text = text.replace("'\"'", '\0')
    text = escape_spans(text, '`', lambda plain: escape_spans(plain, '"', escape_plain))
    return text.replace('\0', "'\"'")


def code_part_is_open(code):
    """True when the code before '//' leaves a string or char literal open."""
    stripped = re.sub(r'\\.', '', code)
    return stripped.count('"') % 2 == 1 or stripped.count("'") % 2 == 1


def filter_lines(lines):
    after_pragma = False
    in_file_doc = False
    for line in lines:
        text = line.rstrip('\n')
        whole = WHOLE.match(text)
        if whole:
            indent, body = whole.groups()
            if body.lstrip().startswith('---'):
                yield text
                continue
            prefix = '///'
            if after_pragma and not in_file_doc:
                yield '/// @file'
                in_file_doc = True
            yield indent + prefix + escape(body)
            continue
        in_file_doc = False
        after_pragma = text.strip() == '#pragma once'
        trailing = TRAILING.match(text)
        if trailing:
            code, space, body = trailing.groups()
            head = code.lstrip()
            if not head.startswith(('}', '#')) and not code_part_is_open(code):
                yield code + space + '///<' + escape(body)
                continue
        yield text


def main():
    with open(sys.argv[1], encoding='latin-1') as source:
        for out in filter_lines(source):
            sys.stdout.write(out + '\n')


if __name__ == '__main__':
    main()
