// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageBuilder.h"

#include "ntfs/Ntfs3g.h"
#include "PartitionTable.h"
#include "platform/TextConversion.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace orva::mkimage
{
namespace
{
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000; // 1970-01-01 in 100 ns since 1601
constexpr std::int64_t kUsnStep = 0x60;                           // one journal record per entry
// Written into $UsnJrnl:$Max with the allocation delta below; no journal data is written, so
// neither sets the file's size.
constexpr std::uint64_t kJournalMaximumSize = 32 * kMiB;
constexpr std::uint64_t kJournalAllocationDelta = 8 * kMiB;
// Upper bound on the folder inodes FileSystemWriter keeps open; past it all of them are closed at
// once.
constexpr std::size_t kMaxOpenFolders = 512;
// Length in bytes of the NTFS 3 $STANDARD_INFORMATION value, the one that holds the USN; SetUsn
// grows shorter values to it.
constexpr std::uint16_t kStandardInformationV3Size = 72;

std::int64_t NowUnixSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

sle64 NtfsTime(std::int64_t unixSeconds)
{
    // Example: unix 0 gives 116444736000000000, and each second adds 10,000,000 (100 ns units).
    return static_cast<sle64>(unixSeconds * 10000000 + kUnixEpochAsFileTime);
}

std::string ParentOf(const std::string& path)
{
    // Paths are relative and '/'-separated: "a/b/c" has parent "a/b" and leaf "c"; "a" has parent
    // "", which stands for the root.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LeafOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The entries in creation order, each folder's missing ancestors inserted before it.
bool Plan(const std::vector<ImageEntry>& entries, std::vector<ImageEntry>* plan, std::string* error)
{
    // Each path placed so far, with its index in plan; ancestors made here are in it too.
    std::unordered_map<std::string, std::size_t> seen;
    for (const ImageEntry& entry : entries)
    {
        if (std::string problem = CheckEntryPath(entry.path); !problem.empty())
        {
            *error = entry.path + ": " + problem;
            return false;
        }
        std::vector<std::string> missing;
        // Walks up until it meets a known ancestor or the root: for "x/y/z" with nothing seen,
        // missing is ["x/y", "x"], reversed below so "x" comes before "x/y".
        for (std::string up = ParentOf(entry.path); !up.empty() && !seen.count(up); up = ParentOf(up))
            missing.push_back(up);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        {
            seen.emplace(*it, plan->size());
            ImageEntry folder;
            folder.path = *it;
            folder.directory = true;
            plan->push_back(folder);
        }
        // A path listed a second time is allowed only when both listings are folders; the second
        // merges into the first.
        if (const auto found = seen.find(entry.path); found != seen.end())
        {
            ImageEntry& earlier = (*plan)[found->second];
            if (!earlier.directory || !entry.directory)
            {
                *error = entry.path + ": listed twice";
                return false;
            }
            // A folder first made as an ancestor, listed later with its own time or USN.
            earlier.mtime = entry.mtime ? entry.mtime : earlier.mtime;
            earlier.usn = entry.usn ? entry.usn : earlier.usn;
            continue;
        }
        // A link must name a file already in seen; a folder, including an ancestor made above, is
        // refused, and so is a path listed later.
        if (const auto target = seen.find(entry.linkTo);
            !entry.linkTo.empty() && (target == seen.end() || (*plan)[target->second].directory))
        {
            *error = entry.path + ": " + entry.linkTo + " is no file listed before it";
            return false;
        }
        if (const auto parent = seen.find(ParentOf(entry.path));
            parent != seen.end() && !(*plan)[parent->second].directory)
        {
            *error = entry.path + ": " + ParentOf(entry.path) + " is a file, not a folder";
            return false;
        }
        seen.emplace(entry.path, plan->size());
        plan->push_back(entry);
    }
    // On success, every entry's parent and every link's target precede it in plan, the order in
    // which Populate creates them.
    return true;
}

std::string FindProgram(const std::string& name)
{
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // Appended after PATH, so those folders are searched last; an empty PATH component means the
    // current folder.
    path += ":/usr/sbin:/sbin";
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');)
    {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs `args` (args[0] the program's path) and waits for it: its exit code, or -1 when
// it could not be run or did not exit. Its standard output and error go to `output`.
int RunCapturing(std::vector<std::string> args, std::string* output)
{
    // The pointers point into args, which this call owns by value and keeps until it returns.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the executed program; dup2 gives the
    // copies on 1 and 2 no such flag, so only they survive exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    // Reads until end of file, which comes once the parent's write end (closed above) and the
    // child's copies are gone; EINTR retries, other errors stop.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;)
    {
        if (got > 0)
            output->append(buffer, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    // Also -1 when fork failed (child < 0), after the pipe is drained and closed, or when the
    // child was ended by a signal.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs mkntfs on the file `fsPath`; its output is shown only when it fails.
bool RunMkntfs(const std::string& fsPath, const std::string& label, std::uint64_t hiddenSectors,
               std::string* error)
{
    const std::string mkntfs = FindProgram("mkntfs");
    if (mkntfs.empty())
    {
        *error = "mkntfs not found: install the ntfs-3g package";
        return false;
    }
    // mkntfs options: -F works on a plain file, -Q quick format, -q quiet, -s 512-byte sectors, -p
    // the sectors before the partition, -H and -S heads and sectors per track.
    std::vector<std::string> args = {
        mkntfs, "-F", "-Q", "-q", "-s", "512", "-p", std::to_string(hiddenSectors), "-H", "255", "-S", "63"};
    if (!label.empty())
    {
        args.push_back("-L");
        args.push_back(label);
    }
    args.push_back(fsPath);
    std::string messages;
    if (RunCapturing(std::move(args), &messages) != 0)
    {
        *error = "mkntfs failed" + (messages.empty() ? std::string() : ":\n" + messages);
        return false;
    }
    return true;
}

// Writes the serial number into the boot sector and its backup in the last sector.
bool SetSerialNumber(const std::string& fsPath, std::uint64_t size, std::uint64_t serial, std::string* error)
{
    // The serial number's offset in the boot sector; the same offset is written in the last
    // sector, at size - 512, and size is whole sectors (BuildImage).
    constexpr off_t kSerialOffset = 0x48;
    const int fd = ::open(fsPath.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok =
        fd >= 0 && ::pwrite(fd, &serial, sizeof serial, kSerialOffset) == sizeof serial &&
        ::pwrite(fd, &serial, sizeof serial, static_cast<off_t>(size - 512) + kSerialOffset) == sizeof serial;
    if (!ok)
        *error = fsPath + ": " + std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Nothing but a regular file is ever replaced (never a device given by mistake).
bool IsRegularOrAbsent(const std::string& path, std::string* error)
{
    struct stat status = {};
    // A failed stat (the path absent) passes; only an existing non-regular file is refused.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    {
        *error = path + ": exists and is not a regular file";
        return false;
    }
    return true;
}

bool CreateSizedFile(const std::string& path, std::uint64_t size, std::string* error)
{
    // O_TRUNC empties an existing file; ftruncate then sets its size without writing data.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    {
        *error = path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// libntfs-3g work on the mounted file system. Folders are found by path in `folders`
// and kept open (up to kMaxOpenFolders) while entries are added to them.
class FileSystemWriter
{
public:
    // `linkTargets`: the files that other entries are hard links to.
    FileSystemWriter(ntfs_volume* volume, std::unordered_set<std::string> linkTargets)
        : m_volume(volume), m_linkTargets(std::move(linkTargets))
    {
        m_folders.emplace("", FILE_root);
    }
    ~FileSystemWriter() { CloseFolders(); }

    bool Create(const ImageEntry& entry, std::int64_t defaultTime, std::string* error);
    bool SetFolderTime(const std::string& path, std::int64_t unixSeconds, std::string* error);
    bool WriteJournal(std::uint64_t journalId, std::int64_t nextUsn, std::string* error);
    void CloseFolders();

private:
    ntfs_inode* OpenFolder(MFT_REF reference);
    bool Link(const ImageEntry& entry, ntfs_inode* folder, std::u16string& name, std::string* error);

    ntfs_volume* m_volume;
    std::unordered_map<std::string, MFT_REF> m_folders;
    std::unordered_map<MFT_REF, ntfs_inode*> m_open;
    std::unordered_set<std::string> m_linkTargets;
    // Filled only for paths in m_linkTargets, so Link can open the target by reference.
    std::unordered_map<std::string, MFT_REF> m_files; // of the link targets made so far
};

std::string Failure(const std::string& what, const std::string& path)
{
    // Reads errno, so it must be built right after the failing call.
    return "cannot " + what + " " + (path.empty() ? std::string("/") : path) + ": " + std::strerror(errno);
}

void SetTimes(ntfs_inode* inode, std::int64_t unixSeconds)
{
    const sle64 time = NtfsTime(unixSeconds);
    inode->creation_time = time;
    inode->last_data_change_time = time;
    inode->last_mft_change_time = time;
    inode->last_access_time = time;
    NInoFileNameSetDirty(inode); // the copy of the times in the folder's index entry
    ntfs_inode_mark_dirty(inode);
}

// libntfs-3g writes the short (NTFS 1.2) $STANDARD_INFORMATION, which has no USN: it is
// grown to the NTFS 3 layout (the new fields zero) and the inode told to keep the NTFS 3
// fields, the USN among them.
bool SetUsn(ntfs_inode* inode, std::int64_t usn)
{
    ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(inode, nullptr);
    if (search == nullptr)
        return false;
    bool done = false;
    if (ntfs_attr_lookup(AT_STANDARD_INFORMATION, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, search) ==
            0 &&
        !search->attr->non_resident)
    {
        ATTR_RECORD* attr = search->attr;
        // Values already at least 72 bytes are kept as they are; shorter ones are resized in the
        // MFT record and the added bytes zeroed.
        const u32 oldLength = attr->value_length;
        if (oldLength >= kStandardInformationV3Size ||
            ntfs_resident_attr_value_resize(search->mrec, attr, kStandardInformationV3Size) == 0)
        {
            auto* value = reinterpret_cast<u8*>(attr) + attr->value_offset;
            if (oldLength < kStandardInformationV3Size)
                std::memset(value + oldLength, 0, kStandardInformationV3Size - oldLength);
            // The inode's copy is what is written back when it is closed.
            inode->usn = static_cast<le64>(usn);
            set_nino_flag(inode, v3_Extensions);
            ntfs_inode_mark_dirty(inode);
            done = true;
        }
    }
    ntfs_attr_put_search_ctx(search);
    return done;
}

// The UTF-16 form of a name that CheckEntryPath accepted.
std::u16string NtfsName(const std::string& name)
{
    // UTF-16 never needs more units than UTF-8 has bytes, so name.size() units are enough.
    std::u16string units(name.size(), u'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                           units.data(), static_cast<int>(units.size()));
    // A failed conversion returns 0, leaving an empty name that Create and Link refuse.
    units.resize(static_cast<std::size_t>(std::max(length, 0)));
    return units;
}

ntfs_inode* FileSystemWriter::OpenFolder(MFT_REF reference)
{
    if (const auto found = m_open.find(reference); found != m_open.end())
        return found->second;
    // The cap closes every open folder, not one; the next use of any of them reopens it.
    if (m_open.size() >= kMaxOpenFolders)
        CloseFolders();
    ntfs_inode* folder = ntfs_inode_open(m_volume, reference);
    if (folder != nullptr)
        m_open.emplace(reference, folder);
    return folder;
}

void FileSystemWriter::CloseFolders()
{
    for (const auto& [reference, folder] : m_open)
        ntfs_inode_close(folder);
    m_open.clear();
}

bool FileSystemWriter::Create(const ImageEntry& entry, std::int64_t defaultTime, std::string* error)
{
    // m_folders.at throws when the parent was never created; Plan puts every parent first.
    ntfs_inode* folder = OpenFolder(m_folders.at(ParentOf(entry.path)));
    std::u16string name = NtfsName(LeafOf(entry.path));
    if (!entry.linkTo.empty())
        return Link(entry, folder, name, error);
    ntfs_inode* inode = folder == nullptr || name.empty()
                            ? nullptr
                            : ntfs_create(folder, 0, reinterpret_cast<ntfschar*>(name.data()),
                                          static_cast<u8>(name.size()), entry.directory ? S_IFDIR : S_IFREG);
    if (inode == nullptr)
    {
        *error = Failure("create", entry.path);
        return false;
    }
    bool ok = true;
    // A non-empty file gets its unnamed data stream truncated up to entry.size; no content is
    // written.
    if (!entry.directory && entry.size > 0)
    {
        ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0);
        ok = data != nullptr && ntfs_attr_truncate(data, static_cast<s64>(entry.size)) == 0;
        if (data != nullptr)
            ntfs_attr_close(data);
    }
    // Folders' times are set later, by SetFolderTime, once every entry exists.
    if (ok && !entry.directory)
        SetTimes(inode, entry.mtime.value_or(defaultTime));
    // An entry may carry a USN even when the journal option is off; it is still stored.
    if (ok && entry.usn)
        ok = SetUsn(inode, *entry.usn);
    if (!ok)
        *error = Failure("write", entry.path);
    // A new folder stays open in m_open for its children, under the same cap as OpenFolder; files
    // are closed with their folder at once.
    if (entry.directory)
    {
        const MFT_REF reference = MK_MREF(inode->mft_no, le16_to_cpu(inode->mrec->sequence_number));
        m_folders.emplace(entry.path, reference);
        if (m_open.size() >= kMaxOpenFolders)
            CloseFolders();
        m_open.emplace(reference, inode);
    }
    else if (m_linkTargets.count(entry.path) != 0)
        m_files.emplace(entry.path, MK_MREF(inode->mft_no, le16_to_cpu(inode->mrec->sequence_number)));
    // A close failure turns success into failure; an earlier error message is kept.
    if (!entry.directory && ntfs_inode_close_in_dir(inode, folder) != 0 && ok)
    {
        *error = Failure("write", entry.path);
        ok = false;
    }
    return ok;
}

bool FileSystemWriter::Link(const ImageEntry& entry, ntfs_inode* folder, std::u16string& name, std::string* error)
{
    // m_files.at throws when the target is unknown; Plan lets links name only files listed before
    // them.
    ntfs_inode* file = folder == nullptr ? nullptr : ntfs_inode_open(m_volume, m_files.at(entry.linkTo));
    const bool ok = file != nullptr && !name.empty() &&
                    ntfs_link(file, folder, reinterpret_cast<ntfschar*>(name.data()), static_cast<u8>(name.size())) == 0;
    if (!ok)
        *error = Failure("link", entry.path);
    // The target is closed in every case; a close failure after a good link is reported as a write
    // failure.
    if (file != nullptr && ntfs_inode_close(file) != 0 && ok)
    {
        *error = Failure("write", entry.path);
        return false;
    }
    return ok;
}

bool FileSystemWriter::SetFolderTime(const std::string& path, std::int64_t unixSeconds, std::string* error)
{
    // All kept folders are closed first, so this one is not open twice while its times change.
    CloseFolders();
    ntfs_inode* folder = ntfs_inode_open(m_volume, m_folders.at(path));
    if (folder == nullptr)
    {
        *error = Failure("open", path);
        return false;
    }
    SetTimes(folder, unixSeconds);
    if (ntfs_inode_close(folder) != 0)
    {
        *error = Failure("write", path);
        return false;
    }
    return true;
}

// $Extend\$UsnJrnl as Windows keeps it: $Max holds the journal's maximum size,
// allocation delta, identifier and lowest valid USN; $J's size is the next USN. $J is
// sparse: no journal records are written.
bool FileSystemWriter::WriteJournal(std::uint64_t journalId, std::int64_t nextUsn, std::string* error)
{
    CloseFolders();
    static ntfschar journalName[] = {u'$', u'U', u's', u'n', u'J', u'r', u'n', u'l'};
    static ntfschar maxName[] = {u'$', u'M', u'a', u'x'};
    static ntfschar jName[] = {u'$', u'J'};
    ntfs_inode* extend = ntfs_pathname_to_inode(m_volume, nullptr, "$Extend");
    // $UsnJrnl is made in $Extend as a regular file; 8 is its name's length in UTF-16 units.
    ntfs_inode* journal = extend == nullptr ? nullptr : ntfs_create(extend, 0, journalName, 8, S_IFREG);
    bool ok = journal != nullptr;
    if (ok)
    {
        // $Max's four 64-bit values: maximum size, allocation delta, journal identifier, lowest
        // valid USN 0.
        std::uint64_t max[4] = {kJournalMaximumSize, kJournalAllocationDelta, journalId, 0};
        // The unnamed data stream that ntfs_create made is removed, then the named streams $Max
        // (the values above) and an empty $J are added.
        ok = ntfs_attr_remove(journal, AT_DATA, AT_UNNAMED, 0) == 0 &&
             ntfs_attr_add(journal, AT_DATA, maxName, 4, reinterpret_cast<const u8*>(max), sizeof max) == 0 &&
             ntfs_attr_add(journal, AT_DATA, jName, 2, nullptr, 0) == 0;
        ntfs_attr* j = ok ? ntfs_attr_open(journal, AT_DATA, jName, 2) : nullptr;
        // Truncating $J to nextUsn gives it that size with no records in it.
        ok = j != nullptr && ntfs_attr_truncate(j, nextUsn) == 0;
        if (j != nullptr)
            ntfs_attr_close(j);
        // Hidden and system are set whatever ok is; the close below runs in every case, and its
        // failure also fails the step.
        journal->flags = static_cast<FILE_ATTR_FLAGS>(journal->flags | FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM);
        ntfs_inode_mark_dirty(journal);
        ok = ntfs_inode_close_in_dir(journal, extend) == 0 && ok;
    }
    if (!ok)
        *error = Failure("write", "$Extend/$UsnJrnl");
    if (extend != nullptr)
        ntfs_inode_close(extend);
    return ok;
}

// Mounts the fresh file system at `fsPath` and fills it.
bool Populate(const std::string& fsPath, const ImageOptions& options, std::vector<ImageEntry> plan,
              std::string* error)
{
    ntfs_volume* volume = ntfs_mount(fsPath.c_str(), NTFS_MNT_NONE);
    if (volume == nullptr)
    {
        *error = Failure("open the new file system", fsPath);
        return false;
    }
    const std::int64_t now = NowUnixSeconds();
    std::int64_t nextUsn = 0;
    for (ImageEntry& entry : plan)
    {
        // USNs are given in plan order, one step past the highest so far: with the journal on and
        // no USNs listed, entries get 0x60, 0xC0, 0x120; a listed 0x1000 makes the next 0x1060.
        if (options.usnJournal && !entry.usn)
            entry.usn = nextUsn + kUsnStep;
        nextUsn = std::max(nextUsn, entry.usn.value_or(0));
    }
    bool ok = true;
    {
        std::unordered_set<std::string> linkTargets;
        for (const ImageEntry& entry : plan)
        {
            if (!entry.linkTo.empty())
                linkTargets.insert(entry.linkTo);
        }
        // The writer lives in this block so its destructor closes the kept folders before
        // ntfs_umount below.
        FileSystemWriter writer(volume, std::move(linkTargets));
        for (std::size_t i = 0; ok && i < plan.size(); ++i)
        {
            // Stops at the first failure; entryWritten gets the count written and the plan's size,
            // e.g. (1, 3), (2, 3), (3, 3).
            ok = writer.Create(plan[i], now, error);
            if (ok && options.entryWritten)
                options.entryWritten(i + 1, plan.size());
        }
        // Folder times are set after all entries, from the last planned folder back to the first,
        // so every folder comes before its ancestors.
        for (auto it = plan.rbegin(); ok && it != plan.rend(); ++it)
        {
            if (it->directory && it->mtime)
                ok = writer.SetFolderTime(it->path, *it->mtime, error);
        }
        if (ok && options.usnJournal)
        {
            const std::uint64_t id =
                options.journalId != 0 ? options.journalId : static_cast<std::uint64_t>(NtfsTime(now));
            // The journal's next USN is one step past the highest given out.
            ok = writer.WriteJournal(id, nextUsn + kUsnStep, error);
        }
    }
    // Unmounted also after a failure; its own failure counts only when all else succeeded, so the
    // first message is kept.
    if (ntfs_umount(volume, /*force=*/ntfs_bool(0)) != 0 && ok)
    {
        *error = Failure("finish the file system in", fsPath);
        ok = false;
    }
    return ok;
}

bool WritePartitioned(const std::string& fsPath, const ImageOptions& options, std::uint64_t fsSize,
                      std::string* error)
{
    const bool gpt = options.partition == PartitionStyle::Gpt;
    const std::uint64_t diskSize = DiskImageSize(fsSize, gpt);
    if (!CreateSizedFile(options.output, diskSize, error))
        return false;
    const int source = ::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int target = ::open(options.output.c_str(), O_RDWR | O_CLOEXEC);
    bool ok = source >= 0 && target >= 0;
    if (!ok)
        *error = options.output + ": " + std::strerror(errno);
    // The table is written first, then the file system's data is copied to kPartitionOffset; &&
    // stops at the first failure.
    ok = ok && (gpt ? WriteGpt(target, diskSize, fsSize, error) : WriteMbr(target, fsSize, error)) &&
         CopySparse(source, target, kPartitionOffset, error);
    if (source >= 0)
        ::close(source);
    if (target >= 0)
        ::close(target);
    return ok;
}
} // namespace

std::uint64_t DefaultImageSize(std::size_t entryCount)
{
    // An MFT record (1 KiB) and about 2 KiB of index and bitmap per entry.
    const std::uint64_t size = 32 * kMiB + static_cast<std::uint64_t>(entryCount) * 3 * 1024;
    return (size + kMiB - 1) / kMiB * kMiB;
}

bool BuildImage(const ImageOptions& options, const std::vector<ImageEntry>& entries, std::string* error)
{
    std::vector<ImageEntry> plan;
    if (!Plan(entries, &plan, error))
        return false;
    std::uint64_t size = options.sizeBytes != 0 ? options.sizeBytes : DefaultImageSize(plan.size());
    size = size / 512 * 512; // whole sectors; mkntfs says when it is too small
    const bool partitioned = options.partition != PartitionStyle::None;
    // A partitioned image's file system is built in a side file next to the output, then copied
    // into it.
    const std::string fsPath = partitioned ? options.output + ".fs-tmp" : options.output;
    const std::uint64_t hiddenSectors = partitioned ? kPartitionOffset / 512 : 0;

    if (!IsRegularOrAbsent(options.output, error) || !IsRegularOrAbsent(fsPath, error))
        return false;
    std::uint64_t serial = options.serialNumber;
    // 0 asks for a random serial; drawing again until it is non-zero ensures one is set.
    while (serial == 0)
        serial = (static_cast<std::uint64_t>(std::random_device{}()) << 32) | std::random_device{}();
    // Each step runs only if the one before succeeded; the first failure sets error.
    bool ok =
        CreateSizedFile(fsPath, size, error) && RunMkntfs(fsPath, options.label, hiddenSectors, error) &&
        SetSerialNumber(fsPath, size, serial, error) && Populate(fsPath, options, std::move(plan), error);
    if (partitioned)
    {
        // Copied only after a full build; the side file is removed in either case.
        ok = ok && WritePartitioned(fsPath, options, size, error);
        ::unlink(fsPath.c_str());
    }
    // On a failure past the checks above, the output path is removed, whether this call created it
    // or a regular file was there before.
    if (!ok)
        ::unlink(options.output.c_str());
    return ok;
}
} // namespace orva::mkimage
