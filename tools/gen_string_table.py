#!/usr/bin/env python3
"""Builds the compiled-in user-interface string table from its data files.

    gen_string_table.py --dir src/foundation/strings --out string_table_data.cpp de es ...

The codes after the options are the translation columns, in table order; each has its file
<dir>/<code>.txt beside the English <dir>/en.txt. File format (UTF-8, one item per line):

    # a comment (only at the start of a line); blank lines are ignored
    language de            the file's language code (first item of every file)
    complete no            columns only: "yes" once every entry the plural rules ask for is in
    "key" = "translation"  columns only: one translation of an English key
    "key"                  en.txt only: one key; the file lists them in table order

Texts are written between double quotation marks, with the escapes \\n (line feed), \\" and
\\\\ and nothing else. A key missing from a column has no translation (the English key shows).
The generator checks the file format, that keys are not repeated and that every translated
key exists in en.txt; the rules of the table (order, plural families, conversions, nulls) are
checked by the table test.
"""
import argparse
import os
import sys


class DataError(Exception):
    pass


def parse_text(line, pos, where):
    """Reads the quoted text that starts at line[pos]; returns (text, position after it)."""
    if pos >= len(line) or line[pos] != '"':
        raise DataError(f'{where}: expected a text in double quotation marks')
    out = []
    i = pos + 1
    while i < len(line):
        c = line[i]
        if c == '"':
            if not out:
                raise DataError(f'{where}: empty text')
            return ''.join(out), i + 1
        if c == '\\':
            esc = line[i + 1] if i + 1 < len(line) else ''
            if esc not in ('n', '"', '\\'):
                raise DataError(f'{where}: unknown escape \\{esc}')
            out.append('\n' if esc == 'n' else esc)
            i += 2
            continue
        out.append(c)
        i += 1
    raise DataError(f'{where}: text not closed')


def read_file(path, is_english):
    """Returns (code, complete, entries) where entries is a list of (key, translation|None)."""
    code = None
    complete = None
    entries = []
    seen = set()
    try:
        with open(path, encoding='utf-8') as f:
            lines = f.read().split('\n')
    except (OSError, UnicodeDecodeError) as e:
        raise DataError(f'{path}: cannot be read: {e}')
    for number, raw in enumerate(lines, 1):
        where = f'{path}:{number}'
        line = raw.rstrip('\r')
        if not line.strip() or line.startswith('#'):
            continue
        if code is None:
            if not line.startswith('language '):
                raise DataError(f'{where}: the first item must be "language <code>"')
            code = line[len('language '):].strip()
            continue
        if line.startswith('complete '):
            if is_english or complete is not None:
                raise DataError(f'{where}: unexpected "complete" line')
            value = line[len('complete '):].strip()
            if value not in ('yes', 'no'):
                raise DataError(f'{where}: "complete" takes yes or no')
            complete = value == 'yes'
            continue
        key, pos = parse_text(line, 0, where)
        translation = None
        if is_english:
            rest = line[pos:]
        else:
            rest = line[pos:].lstrip(' ')
            if not rest.startswith('='):
                raise DataError(f'{where}: expected "=" and the translation')
            rest = rest[1:].lstrip(' ')
            translation, used = parse_text(rest, 0, where)
            rest = rest[used:]
        if rest.strip():
            raise DataError(f'{where}: unexpected text after the entry')
        if key in seen:
            raise DataError(f'{where}: the key {key!r} is repeated')
        seen.add(key)
        entries.append((key, translation))
    if code is None:
        raise DataError(f'{path}: no "language" line')
    if not is_english and complete is None:
        raise DataError(f'{path}: no "complete" line')
    return code, bool(complete), entries


def c_literal(text):
    out = ['"']
    for ch in text:
        if ch == '\\':
            out.append('\\\\')
        elif ch == '"':
            out.append('\\"')
        elif ch == '\n':
            out.append('\\n')
        elif ord(ch) < 0x20 or ch == '\x7f':
            out.append('\\%03o' % ord(ch))
        else:
            out.append(ch)  # UTF-8 source and execution character sets
    out.append('"')
    return ''.join(out)


def generate(directory, codes):
    en_code, _, en_entries = read_file(f'{directory}/en.txt', True)
    if en_code != 'en':
        raise DataError(f'{directory}/en.txt: language must be en')
    keys = [k for k, _ in en_entries]
    index = {k: i for i, k in enumerate(keys)}
    columns = []
    for code in codes:
        path = f'{directory}/{code}.txt'
        file_code, complete, entries = read_file(path, False)
        if file_code != code:
            raise DataError(f'{path}: language is {file_code}, expected {code}')
        column = [None] * len(keys)
        for key, translation in entries:
            if key not in index:
                raise DataError(f'{path}: {key!r} is not a key of en.txt')
            column[index[key]] = translation
        columns.append((code, complete, column))

    out = []
    out.append('// Generated by tools/gen_string_table.py from foundation/strings/*.txt: edit '
               'those, not this.')
    out.append('#include "foundation/string_table.hpp"')
    out.append('')
    out.append('namespace wren::strings {')
    out.append('')
    out.append(f'static_assert(key_count == {len(keys)}, "en.txt and string_table.hpp '
               'disagree on the number of keys");')
    out.append(f'static_assert(column_count == {len(codes)}, "the build and '
               'string_table.hpp disagree on the columns");')
    out.append('')
    out.append('const char* const keys[key_count] = {')
    for k in keys:
        out.append(f'    {c_literal(k)},')
    out.append('};')
    out.append('')
    out.append('const char* const columns[column_count][key_count] = {')
    for code, _, column in columns:
        out.append(f'    {{  // {code}')
        for t in column:
            out.append(f'        {c_literal(t) if t is not None else "nullptr"},')
        out.append('    },')
    out.append('};')
    out.append('')
    out.append('const char* const column_codes[column_count] = {'
               + ', '.join(c_literal(c) for c, _, _ in columns) + '};')
    out.append('const bool column_complete[column_count] = {'
               + ', '.join('true' if c else 'false' for _, c, _ in columns) + '};')
    out.append('')
    out.append('}  // namespace wren::strings')
    out.append('')
    return '\n'.join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--dir', required=True, help='folder of the data files')
    parser.add_argument('--out', required=True, help='C++ file to write')
    parser.add_argument('codes', nargs='+', help='translation columns in table order')
    args = parser.parse_args()
    try:
        text = generate(args.dir, args.codes)
    except DataError as e:
        print(f'gen_string_table: {e}', file=sys.stderr)
        return 1
    tmp = args.out + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, args.out)
    return 0


if __name__ == '__main__':
    sys.exit(main())
