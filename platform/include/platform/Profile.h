// SPDX-License-Identifier: GPL-3.0-or-later
// The profile (INI) functions, with the Windows semantics callers rely on.
//
// Files are UTF-8, or UTF-16LE when they begin with its byte order mark (FF FE); a UTF-8
// byte order mark is skipped. A write keeps the file's encoding and mark, so the lines it
// does not change read back as before; a new file is UTF-8 without a mark. Section and
// key names match without regard to case. A write replaces the key's value in place,
// appends a new key at the end of its section and a new section at the end of the file,
// and creates the file as needed; a null value deletes the key, a null key deletes the
// section. Files are replaced whole (written beside the target and renamed over it), so
// a reader never sees half a file.
//
// GetPrivateProfileStringW copies the value (or `defaultValue` when the file, section or
// key is missing, or the file cannot be read), always zero-terminated, truncated to
// size - 1 units, and returns the number of units copied. Leading and trailing blanks of
// values are removed, as is one pair of enclosing quotes; trailing blanks of the default
// are dropped. Where a section appears twice, the first one counts. Lines starting with
// ';' are comments. Enumeration (a null section or key) is not supported: it copies an
// empty text and sets ERROR_INVALID_PARAMETER.
//
// WritePrivateProfileStringW returns FALSE with the last error set when the file exists
// but cannot be read, cannot be replaced, or a name or value holds a line break (which
// would add lines of the caller's making). Comments, blank lines, each line's end (LF or
// CRLF; a new line ends as the first line does) and the permissions of an existing file
// are kept; a symbolic link is followed and its target replaced. Writes from threads of
// one process are serialised; writers in several processes may lose each other's change.
#pragma once

#include "platform/WinTypes.h"

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size,
                               LPCWSTR fileName);
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);

// Replaces every key of `section` with `entries`, "key=value" texts each ended by a zero,
// the list by another zero ("a=1\0b=2\0\0"), in one replacement of the file: a reader
// sees all the old keys or all the new ones. The new keys stand where the section's
// first key stood (else at its end); its comments and blank lines stay. A missing section
// is added at the end of the file. FALSE with ERROR_INVALID_PARAMETER when an entry holds
// a line break or does not read as a key, else as WritePrivateProfileStringW.
BOOL WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR entries, LPCWSTR fileName);

namespace orva::platform
{
// A refusal hook: asked as each profile write is about to replace its file, with every
// other write of the process held off; true fails that write as a full disk would
// (FALSE with ERROR_DISK_FULL, the file left as it was). It lets the callers' handling of
// a failed write be tested; the shipped programs install none. Null removes it.
using ProfileWriteRefusal = bool (*)();
void SetProfileWriteRefusal(ProfileWriteRefusal refuses);
} // namespace orva::platform
