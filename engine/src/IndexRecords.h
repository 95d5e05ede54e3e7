// SPDX-License-Identifier: GPL-3.0-or-later
// The packed records of the name index and the storage constants they live by.
//
// Records are byte sequences inside the 64 KiB blocks of the name pool: every field
// follows the previous one directly, multi-byte fields are little-endian and may start
// at any address, so fields are read and written with memcpy only. Readers address the
// fields by the offsets below and take a name's extent from its length alone: the zero
// byte written after a name is overwritten by the next record placed in the block.
//
// FolderNode, one per directory:
//   0   8  FRN           the folder's own file reference number
//   8   8  size          bytes of the unnamed data stream (0 for folders), as enumerated
//   16  8  last write    FILETIME, as enumerated (0 when the volume did not say)
//   24  8  parent        the parent's FRN during the build, then the parent FolderNode's
//                        address (0: top-level, or parent not found)
//   32  1  drive letter  'A' to 'Z'
//   33  2  name length   bytes of the name, terminator not counted
//   35  n  name          UTF-8 (the ANSI code page of this platform)
//
// FileNode, one per other entry: the same from the size field on, without the FRN:
//   0   8  size
//   8   8  last write
//   16  8  parent
//   24  1  drive letter
//   25  2  name length
//   27  n  name
#pragma once

#include "platform/WinTypes.h"

#include <cstring>

namespace orva::engine
{
// FolderNode
inline constexpr DWORD kFolderFrnOffset = 0;
inline constexpr DWORD kFolderSizeOffset = 8;
inline constexpr DWORD kFolderTimeOffset = 16;
inline constexpr DWORD kFolderParentOffset = 24;
inline constexpr DWORD kFolderLetterOffset = 32;
inline constexpr DWORD kFolderNameLengthOffset = 33;
inline constexpr DWORD kFolderHeaderSize = 35;

// FileNode
inline constexpr DWORD kFileSizeOffset = 0;
inline constexpr DWORD kFileTimeOffset = 8;
inline constexpr DWORD kFileParentOffset = 16;
inline constexpr DWORD kFileLetterOffset = 24;
inline constexpr DWORD kFileNameLengthOffset = 25;
inline constexpr DWORD kFileHeaderSize = 27;

// Both kinds are read alike from their parent field: these offsets count from it (size
// and time lie before it).
inline constexpr int kCommonSizeOffset = -16;
inline constexpr int kCommonTimeOffset = -8;
inline constexpr DWORD kCommonLetterOffset = 8;
inline constexpr DWORD kCommonNameLengthOffset = 9;
inline constexpr DWORD kCommonNameOffset = 11;

static_assert(kFolderSizeOffset == kFolderFrnOffset + 8);
static_assert(kFolderTimeOffset == kFolderSizeOffset + 8);
static_assert(kFolderParentOffset == kFolderTimeOffset + 8);
static_assert(kFileTimeOffset == kFileSizeOffset + 8);
static_assert(kFileParentOffset == kFileTimeOffset + 8);
static_assert(kFolderParentOffset + kCommonSizeOffset == kFolderSizeOffset);
static_assert(kFileParentOffset + kCommonSizeOffset == kFileSizeOffset);
static_assert(kFolderParentOffset + kCommonTimeOffset == kFolderTimeOffset);
static_assert(kFolderLetterOffset == kFolderParentOffset + 8);
static_assert(kFolderNameLengthOffset == kFolderLetterOffset + 1);
static_assert(kFolderHeaderSize == kFolderNameLengthOffset + 2);
static_assert(kFileLetterOffset == kFileParentOffset + 8);
static_assert(kFileNameLengthOffset == kFileLetterOffset + 1);
static_assert(kFileHeaderSize == kFileNameLengthOffset + 2);
static_assert(kFolderParentOffset + kCommonNameOffset == kFolderHeaderSize);
static_assert(kFileParentOffset + kCommonNameOffset == kFileHeaderSize);
// The parent field holds a whole address.
static_assert(sizeof(void*) <= 8);

// Name pool blocks and the growth step of the tables and result lists, in bytes.
inline constexpr DWORD kBlockSize = 0x10000;
inline constexpr DWORD kTableGrowth = 0x10000;

// An NTFS name has at most 255 UTF-16 units; each unit takes at most 3 UTF-8 bytes (a
// surrogate pair, 2 units, takes 4). Names are stored whole up to this size.
inline constexpr DWORD kMaxNameBytes = 255 * 3;
// The largest record, with the terminator after it, always fits in a fresh block.
static_assert(kFolderHeaderSize + kMaxNameBytes + 1 <= kBlockSize);

inline ULONGLONG ReadU64(const BYTE* at)
{
    ULONGLONG value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline void WriteU64(BYTE* at, ULONGLONG value) { std::memcpy(at, &value, sizeof value); }

inline WORD ReadU16(const BYTE* at)
{
    WORD value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline void WriteU16(BYTE* at, WORD value) { std::memcpy(at, &value, sizeof value); }

// A record seen from its parent field on: how result rows and paths read both kinds.
struct NodeView
{
    const BYTE* at; // the parent field

    static NodeView OfFolder(const BYTE* folder) { return {folder + kFolderParentOffset}; }
    static NodeView OfFile(const BYTE* file) { return {file + kFileParentOffset}; }

    const BYTE* Parent() const { return reinterpret_cast<const BYTE*>(static_cast<DWORD_PTR>(ReadU64(at))); }
    char Letter() const { return static_cast<char>(at[kCommonLetterOffset]); }
    WORD NameLength() const { return ReadU16(at + kCommonNameLengthOffset); }
    const char* Name() const { return reinterpret_cast<const char*>(at + kCommonNameOffset); }
    ULONGLONG Size() const { return ReadU64(at + kCommonSizeOffset); }
    ULONGLONG LastWriteTime() const { return ReadU64(at + kCommonTimeOffset); }
};

// A scan that reads records one by one (a narrowed answer, sorted or not, or records
// the heap did not lay out) asks for each this many entries ahead: for the line where
// it starts and the next one, since a record with its name often spans two. The
// sorted answers of a refinement are read in no order the processor could guess.
inline constexpr DWORD kRecordPrefetchDistance = 32;
inline void PrefetchRecord(const BYTE* record)
{
    __builtin_prefetch(record);
    __builtin_prefetch(record + 64);
}

inline ULONGLONG FolderFrn(const BYTE* folder) { return ReadU64(folder + kFolderFrnOffset); }
} // namespace orva::engine
