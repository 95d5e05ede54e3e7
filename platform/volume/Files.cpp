// SPDX-License-Identifier: GPL-3.0-or-later
// Files and volume devices: CreateFileW, CloseHandle, GetFileInformationByHandle and
// GetFileAttributesExW.
//
// Three kinds of names reach CreateFileW: a volume device ("\\.\X:" or a volume name
// without its trailing backslash), opened read-only whatever access is asked; an entry
// of a volume that is not mounted (its root "X:\" above all), read from the volume
// itself; and ordinary Linux paths, a drive-letter path on a mounted volume included.
#include "DeviceAccess.h"
#include "Handles.h"

#include "ntfs/NtfsVolume.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Time.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <list>
#include <sys/stat.h>
#include <unistd.h>

namespace orva::platform::volume
{
namespace
{
// Sets the thread's last error and returns INVALID_HANDLE_VALUE, so each open path can fail in one
// statement.
HANDLE FailHandle(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The comparison is exact and case-sensitive. Only volumes that pass get an NTFS reader in
// VolumeEntryAttributes and OpenRoot; other volumes fall back or fail with ERROR_NOT_READY.
bool IsNtfs(const VolumeEntry& volume)
{
    return volume.description.fileSystem == u"NTFS";
}

// Open NTFS readers for attribute look-ups on unmounted volumes, most recent first: a
// result list asks for one row after the other, and opening a volume costs far more than
// one look-up. A reader is keyed by the image's identity, so a rebuilt image is reopened.
class NtfsReaders
{
public:
    // Finds or opens the reader for the image as it is now and moves it to the front of the list.
    // The list therefore stays ordered by last use, and the back is the one dropped. The image is
    // stat'ed before the lock is taken; a failing stat fails the call with errno mapped to a
    // Windows error.
    BOOL GetAttributes(const VolumeEntry& volume, const std::string& insidePath,
                       WIN32_FILE_ATTRIBUTE_DATA* data)
    {
        struct stat status = {};
        if (::stat(volume.description.source.c_str(), &status) != 0)
            return Fail(ErrorFromErrno(errno));
        // The key is the source path, the offset in the image, the inode, the size and the
        // modification time in nanoseconds. For example, 10 s and 5 ns give 10000000005. Two
        // volumes of one disk image differ by offset. A replaced or rewritten image changes the
        // inode, size or time, so its old reader no longer matches and ages out.
        Key key{volume.description.source, volume.offset, status.st_ino, status.st_size,
                status.st_mtim.tv_sec * 1000000000ll + status.st_mtim.tv_nsec};
        std::lock_guard guard(m_lock);
        auto found =
            std::find_if(m_readers.begin(), m_readers.end(), [&](const Reader& r) { return r.key == key; });
        // On a miss, the reader is opened while the lock is held, so concurrent look-ups wait for
        // it. A failed open leaves the list as it was and reports the open's error.
        if (found == m_readers.end())
        {
            DWORD error = 0;
            std::unique_ptr<ntfs::NtfsVolume> reader = OpenNtfsVolume(volume, &error);
            if (!reader)
                return Fail(error);
            m_readers.push_front({key, std::move(reader)});
            // With kKept at 4, opening a fifth distinct volume destroys the least recently used
            // reader.
            if (m_readers.size() > kKept)
                m_readers.pop_back();
        }
        else
            m_readers.splice(m_readers.begin(), m_readers, found);
        // The front is the reader just found or just inserted. The look-up runs under the lock, so
        // two threads never use one reader at the same time.
        return m_readers.front().reader->GetAttributes(insidePath, data);
    }

private:
    static constexpr size_t kKept = 4;
    struct Key
    {
        std::string source;
        std::uint64_t offset;
        ino_t inode;
        off_t size;
        long long modified;
        bool operator==(const Key&) const = default;
    };
    struct Reader
    {
        Key key;
        std::unique_ptr<ntfs::NtfsVolume> reader;
    };
    std::mutex m_lock;
    std::list<Reader> m_readers; // Guarded by m_lock.
};

// A function-local static: it is built on first use, with thread-safe initialisation, and every
// caller in the process shares it.
NtfsReaders& Readers()
{
    static NtfsReaders readers;
    return readers;
}

// Attributes of an entry of a volume that is not mounted.
BOOL VolumeEntryAttributes(const VolumeEntry& volume, const std::string& insidePath,
                           WIN32_FILE_ATTRIBUTE_DATA* data)
{
    // A provided volume answers for itself, with the path in UTF-16 and slashes turned into
    // backslashes, so "/dir/a.txt" becomes "\dir\a.txt". Otherwise only NTFS can be read, through
    // the cached readers.
    if (volume.provided)
    {
        std::u16string path = ToUtf16(insidePath);
        std::replace(path.begin(), path.end(), u'/', u'\\');
        return volume.provided->Attributes(path, data);
    }
    if (!IsNtfs(volume))
        return Fail(ERROR_NOT_READY);
    return Readers().GetAttributes(volume, insidePath, data);
}

FILETIME TimeOf(const timespec& time)
{
    return FileTimeFromUnix(time.tv_sec, static_cast<std::uint32_t>(time.tv_nsec));
}

DWORD AttributesOf(const struct stat& status)
{
    // Read-only means no write bit for the owner, group or others. A 0444 file gives READONLY, and
    // a 0555 directory gives DIRECTORY|READONLY. A 0644 file sets no bit, so it gets
    // FILE_ATTRIBUTE_NORMAL, which Windows reports only on its own.
    DWORD attributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

void FillFromStat(const struct stat& status, WIN32_FILE_ATTRIBUTE_DATA* data)
{
    data->dwFileAttributes = AttributesOf(status);
    // Linux keeps no creation time in struct stat; the status-change time stands in.
    data->ftCreationTime = TimeOf(status.st_ctim);
    data->ftLastAccessTime = TimeOf(status.st_atim);
    data->ftLastWriteTime = TimeOf(status.st_mtim);
    // Directories report size 0. The size is split into 32-bit halves: 5 GiB (0x140000000) gives
    // high 1 and low 0x40000000.
    const auto size = S_ISDIR(status.st_mode) ? 0ull : static_cast<std::uint64_t>(status.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
}

// Copies the attribute data and splits the 64-bit file index into high and low halves. Every field
// not set here stays zero.
BY_HANDLE_FILE_INFORMATION InformationFrom(const WIN32_FILE_ATTRIBUTE_DATA& data, DWORD serial,
                                           std::uint64_t fileIndex, DWORD links)
{
    BY_HANDLE_FILE_INFORMATION information{};
    information.dwFileAttributes = data.dwFileAttributes;
    information.ftCreationTime = data.ftCreationTime;
    information.ftLastAccessTime = data.ftLastAccessTime;
    information.ftLastWriteTime = data.ftLastWriteTime;
    information.dwVolumeSerialNumber = serial;
    information.nFileSizeHigh = data.nFileSizeHigh;
    information.nFileSizeLow = data.nFileSizeLow;
    information.nNumberOfLinks = links;
    information.nFileIndexHigh = static_cast<DWORD>(fileIndex >> 32);
    information.nFileIndexLow = static_cast<DWORD>(fileIndex);
    return information;
}

// "\\.\X:" or "\\?\Volume{...}" (a volume name without its trailing backslash).
std::optional<std::optional<VolumeEntry>> DeviceOf(std::u16string_view name)
{
    // "\\.\X:" is exactly six characters: the four of the prefix, the letter and the colon. The
    // outer optional says whether the name is a device name at all; the inner one says whether a
    // volume matches. An unknown letter therefore reaches OpenDevice as an empty volume and gives
    // ERROR_FILE_NOT_FOUND, instead of being treated as a path.
    if (name.starts_with(u"\\\\.\\") && name.size() == 6 && name[5] == u':')
        return FindVolumeByLetter(DriveRootLetter(name.substr(4)));
    // IsVolumeName needs the trailing backslash, so one is added. The same name already ending in
    // a backslash is a volume root, which CreateFileW opens as a directory instead.
    if (IsVolumeName(std::u16string(name) + u"\\"))
        return FindVolumeByName(std::u16string(name) + u"\\");
    return std::nullopt;
}

HANDLE OpenDevice(const std::optional<VolumeEntry>& volume, DWORD creationDisposition)
{
    if (!volume)
        return FailHandle(ERROR_FILE_NOT_FOUND);
    // Only OPEN_EXISTING and OPEN_ALWAYS pass; dispositions that create or truncate get
    // ERROR_ACCESS_DENIED.
    if (creationDisposition != OPEN_EXISTING && creationDisposition != OPEN_ALWAYS)
        return FailHandle(ERROR_ACCESS_DENIED);
    // A provided volume needs no descriptor: the device gets fd -1, and a handle is made only when
    // the description marks the volume readable.
    if (volume->provided)
        return volume->description.readable ? InsertHandle(std::make_shared<VolumeDevice>(*volume, -1))
                                            : FailHandle(ERROR_ACCESS_DENIED);
    // Read-only whatever access was asked: nothing is ever written to a volume.
    DWORD error = ERROR_ACCESS_DENIED;
    const int fd = OpenVolumeSource(*volume, &error);
    if (fd < 0)
        return FailHandle(error);
    // The descriptor now belongs to the VolumeDevice, which closes it on destruction unless the
    // NTFS reader has taken it over.
    return InsertHandle(std::make_shared<VolumeDevice>(*volume, fd));
}

// The root directory of a volume: for NTFS its file reference number comes from the
// volume itself (record 5 with its sequence number); a mounted volume the NTFS reader
// cannot open, or another file system, gives the mount point's inode.
HANDLE OpenProvidedRoot(const VolumeEntry& volume)
{
    // When the provider cannot give a reference number, the failure is returned without setting a
    // new last error. The handle carries only the directory attribute, a link count of 1, and zero
    // times and size.
    ULONGLONG rootFrn = 0;
    if (!volume.provided->RootReference(&rootFrn))
        return INVALID_HANDLE_VALUE;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    const BY_HANDLE_FILE_INFORMATION information =
        InformationFrom(data, volume.description.serialNumber, rootFrn, /*links=*/1);
    return InsertHandle(std::make_shared<VolumeEntryHandle>(volume, information));
}

HANDLE OpenRoot(const VolumeEntry& volume)
{
    if (volume.provided)
        return OpenProvidedRoot(volume);
    // Tries a provided volume first, then the volume's NTFS reader, then the first mount point.
    // The error holds ERROR_NOT_READY, the reader's open error, or the look-up's last error. It is
    // reported only when the mount-point fallback fails too.
    DWORD error = ERROR_NOT_READY;
    if (IsNtfs(volume))
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // A fresh reader is opened for each root, separate from the cached ones. It is destroyed
        // at the end of the block, once its serial and root reference number have been copied into
        // the handle.
        std::unique_ptr<ntfs::NtfsVolume> reader = OpenNtfsVolume(volume, &error);
        if (reader && reader->GetAttributes("/", &data))
            return InsertHandle(std::make_shared<VolumeEntryHandle>(
                volume, InformationFrom(data, reader->SerialNumber(), reader->RootFileReferenceNumber(), 1)));
        if (reader)
            error = GetLastError();
    }
    struct stat status = {};
    // Only the first mount point is used. The file index is its inode and the link count is
    // st_nlink, while the serial comes from the description.
    if (!volume.description.mountPoints.empty() &&
        ::stat(volume.description.mountPoints.front().c_str(), &status) == 0)
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        FillFromStat(status, &data);
        return InsertHandle(std::make_shared<VolumeEntryHandle>(
            volume, InformationFrom(data, volume.description.serialNumber, status.st_ino, status.st_nlink)));
    }
    return FailHandle(error);
}

// With both GENERIC_WRITE and GENERIC_READ the result is O_RDWR, with write alone O_WRONLY, and
// otherwise O_RDONLY. For example, read and write with CREATE_ALWAYS give
// O_RDWR|O_CREAT|O_TRUNC|O_CLOEXEC. OPEN_EXISTING takes the default and adds no creation flag.
int OpenFlags(DWORD desiredAccess, DWORD creationDisposition)
{
    int flags = O_CLOEXEC;
    const bool write = (desiredAccess & GENERIC_WRITE) != 0;
    flags |= write ? ((desiredAccess & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (creationDisposition)
    {
    case CREATE_NEW:
        return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
        return flags | O_CREAT | O_TRUNC;
    case OPEN_ALWAYS:
        return flags | O_CREAT;
    case TRUNCATE_EXISTING:
        return flags | O_TRUNC;
    default:
        return flags;
    }
}

HANDLE OpenLinuxPath(const std::string& path, DWORD desiredAccess, DWORD creationDisposition, DWORD flags)
{
    // The Windows dispositions run from CREATE_NEW (1) to TRUNCATE_EXISTING (5) without gaps, so
    // one range check rejects every other value.
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
        return FailHandle(ERROR_INVALID_PARAMETER);
    struct stat status = {};
    // The directory test comes before any open. When stat fails, for example because nothing
    // exists yet, the ordinary open below may create a file.
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    {
        // Directories open only for their information, and only as Windows allows it.
        if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || creationDisposition == CREATE_NEW)
            return FailHandle(creationDisposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
        // Directories are opened read-only whatever access was asked, just enough for fstat in
        // GetFileInformationByHandle.
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd < 0 ? FailHandle(ErrorFromErrno(errno)) : InsertHandle(std::make_shared<OpenFile>(fd));
    }
    // The 0666 creation mode is further reduced by the process umask.
    int fd = ::open(path.c_str(), OpenFlags(desiredAccess, creationDisposition), 0666);
    if (fd < 0)
        return FailHandle(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno));
    return InsertHandle(std::make_shared<OpenFile>(fd));
}

// The attributes are read once here and kept in the handle, so later changes to the image are not
// seen through it. File index 0 and one link are reported, because no reference number is taken
// from the reader.
HANDLE OpenVolumeEntry(const DrivePath& path, DWORD desiredAccess, DWORD flags)
{
    std::optional<VolumeEntry> volume = FindVolumeByLetter(path.letter);
    if (!volume)
        return FailHandle(ERROR_PATH_NOT_FOUND);
    if (path.insidePath == "/")
        return (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0 ? OpenRoot(*volume)
                                                         : FailHandle(ERROR_ACCESS_DENIED);
    // An unmounted volume is read, never written.
    if ((desiredAccess & GENERIC_WRITE) != 0)
        return FailHandle(ERROR_ACCESS_DENIED);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!VolumeEntryAttributes(*volume, path.insidePath, &data))
        return INVALID_HANDLE_VALUE;
    // A directory opened without backup semantics is refused, as Windows refuses it.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0)
        return FailHandle(ERROR_ACCESS_DENIED);
    return InsertHandle(std::make_shared<VolumeEntryHandle>(
        *volume, InformationFrom(data, volume->description.serialNumber, /*fileIndex=*/0, /*links=*/1)));
}
} // namespace
} // namespace orva::platform::volume

using namespace orva::platform;
using namespace orva::platform::volume;

// Order matters: device names first, then volume roots, then resolved paths. The share mode,
// security attributes and template handle are ignored.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    if (fileName == nullptr || *fileName == 0)
        return FailHandle(ERROR_PATH_NOT_FOUND);
    std::u16string_view name(fileName);
    if (std::optional<std::optional<VolumeEntry>> device = DeviceOf(name))
        return OpenDevice(*device, creationDisposition);
    // A volume's root, mounted or not: for NTFS the volume itself gives the root's file
    // reference number.
    if (IsVolumeName(name) || (name.size() == 3 && DriveRootLetter(name) != 0))
    {
        // Reached for a volume name that has its trailing backslash, or for a three-character
        // drive root such as "C:\". An unknown volume name gives ERROR_FILE_NOT_FOUND, while an
        // unknown letter gives ERROR_PATH_NOT_FOUND.
        std::optional<VolumeEntry> volume = FindVolumeByRoot(name);
        if (!volume)
            return FailHandle(IsVolumeName(name) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        if ((flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0)
            return FailHandle(ERROR_ACCESS_DENIED);
        return OpenRoot(*volume);
    }
    std::optional<DrivePath> path = ResolvePath(name);
    if (!path)
        return FailHandle(ERROR_PATH_NOT_FOUND);
    // Only paths resolved as inside an unmounted volume go to the volume reader. All others,
    // drive-letter paths on mounted volumes included, are opened as Linux paths.
    if (path->kind == DrivePath::Kind::VolumeInternal)
        return OpenVolumeEntry(*path, desiredAccess, flagsAndAttributes);
    return OpenLinuxPath(path->linuxPath, desiredAccess, creationDisposition, flagsAndAttributes);
}

BOOL CloseHandle(HANDLE object)
{
    // A volume search handle is refused here with ERROR_INVALID_HANDLE, so it stays in the table.
    // An accepted object is destroyed once its last shared owner, possibly a concurrent FindHandle
    // caller, lets it go.
    if (!RemoveHandle(object, [](const HandleObject& handle)
                      { return dynamic_cast<const VolumeSearch*>(&handle) == nullptr; }))
        return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information)
{
    std::shared_ptr<HandleObject> object = FindHandle(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    // The handle is checked before the pointer, so a bad handle with a null pointer reports
    // ERROR_INVALID_HANDLE.
    if (information == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // A volume entry returns what was read when it was opened. An open file is stat'ed again on
    // each call: the serial is st_dev cut to 32 bits and the index is the inode. Any other handle
    // kind gets ERROR_INVALID_FUNCTION.
    if (auto* entry = dynamic_cast<VolumeEntryHandle*>(object.get()))
    {
        *information = entry->information;
        return TRUE;
    }
    if (auto* open = dynamic_cast<OpenFile*>(object.get()))
    {
        struct stat status = {};
        if (::fstat(open->fd, &status) != 0)
            return Fail(ErrorFromErrno(errno));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        FillFromStat(status, &data);
        *information = InformationFrom(data, static_cast<DWORD>(status.st_dev), status.st_ino,
                                       static_cast<DWORD>(status.st_nlink));
        return TRUE;
    }
    return Fail(ERROR_INVALID_FUNCTION);
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation)
{
    // Only GetFileExInfoStandard is supported, since the buffer is always filled as
    // WIN32_FILE_ATTRIBUTE_DATA.
    if (infoLevel != GetFileExInfoStandard || fileInformation == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (fileName == nullptr || *fileName == 0)
        return Fail(ERROR_PATH_NOT_FOUND);
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation);
    std::optional<DrivePath> path = ResolvePath(fileName);
    if (!path)
        return Fail(ERROR_PATH_NOT_FOUND);
    if (path->kind == DrivePath::Kind::VolumeInternal)
    {
        std::optional<VolumeEntry> volume = FindVolumeByLetter(path->letter);
        if (!volume)
            return Fail(ERROR_PATH_NOT_FOUND);
        return VolumeEntryAttributes(*volume, path->insidePath, data);
    }
    struct stat status = {};
    // stat follows symbolic links, so a link reports the attributes of its target.
    if (::stat(path->linuxPath.c_str(), &status) != 0)
        return Fail(ErrorFromErrno(errno));
    FillFromStat(status, data);
    return TRUE;
}
