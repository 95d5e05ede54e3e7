// SPDX-License-Identifier: GPL-3.0-or-later
// orva-drive: lists every volume the platform layer sees and attaches image files under
// drive letters (the drive map, drives.ini in the config folder).
//
// Exit status: 0 on success, 1 when `list` finds no volume, 2 on bad input or a failure.
#include "platform/DriveMap.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Volume.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using orva::platform::ListVolumes;
using orva::platform::ToUtf8;
using orva::platform::VolumeDescription;

namespace
{
// List returns this when it finds no volume; every Fail returns kExitError.
constexpr int kExitNothing = 1;
constexpr int kExitError = 2;

constexpr const char* kHelp =
    "Usage: orva-drive list\n"
    "       orva-drive attach X: IMAGE[:PARTITION]\n"
    "       orva-drive detach X:\n"
    "\n"
    "  list     every volume: drive letter, type, file system, serial number, size,\n"
    "           whether it can be read (yes, udisks2: after the user's authorisation,\n"
    "           no: why is said below the table), volume name, device or image, mount points\n"
    "  attach   give the image file IMAGE the drive letter X; PARTITION picks an entry\n"
    "           of its MBR or GPT table (default: the whole image, or every partition\n"
    "           that holds a file system, the first of them under X)\n"
    "  detach   take the letter X from the image attached under it\n"
    "  --help   show this help\n"
    "\n"
    "The drive map is drives.ini in $XDG_CONFIG_HOME/orva (default ~/.config/orva).\n";

// Prints the message to standard error and returns kExitError, so callers write return Fail(...).
int Fail(const std::string& message)
{
    std::fprintf(stderr, "orva-drive: %s\n", message.c_str());
    return kExitError;
}

// "E:" or "E", either case.
std::optional<char> ParseLetter(const std::string& word)
{
    // Accepts "e", "E", "e:" and "E:", returned in upper case; "E:\" or "EE" are refused. The cast
    // to unsigned char keeps isalpha and toupper defined for bytes above 127.
    if ((word.size() == 1 || (word.size() == 2 && word[1] == ':')) &&
        std::isalpha(static_cast<unsigned char>(word[0])))
        return static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return std::nullopt;
}

const char* DriveTypeName(UINT type)
{
    switch (type)
    {
    case DRIVE_REMOVABLE:
        return "removable";
    case DRIVE_FIXED:
        return "fixed";
    case DRIVE_REMOTE:
        return "remote";
    case DRIVE_CDROM:
        return "cdrom";
    case DRIVE_RAMDISK:
        return "ramdisk";
    default:
        return "unknown";
    }
}

std::string SizeText(ULONGLONG bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divides by 1024 until under 1024 or at TiB: 1,610,612,736 bytes is "1.5 GiB"; bytes under
    // 1024 print without a decimal ("512 B"), and anything past TiB stays in TiB.
    while (value >= 1024 && unit < 4)
    {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// "yes", "udisks2" (after the user's authorisation) or "no".
const char* ReadText(const VolumeDescription& volume)
{
    // readable is checked first, so a volume readable both ways shows "yes".
    return volume.readable ? "yes" : volume.readableThroughUDisks ? "udisks2" : "no";
}

void PrintVolume(const VolumeDescription& volume)
{
    // A letter of 0 means the volume has no drive letter, shown as "-".
    std::string letter = volume.letter != 0 ? std::string{volume.letter, ':'} : "-";
    std::string mounts;
    for (const std::string& mount : volume.mountPoints)
        mounts += (mounts.empty() ? "" : ",") + mount;
    char serial[16];
    // The high and low 16 bits as hex: 0x1234ABCD prints "1234-ABCD".
    std::snprintf(serial, sizeof serial, "%04X-%04X", volume.serialNumber >> 16,
                  volume.serialNumber & 0xFFFF);
    // Column widths match the header printed in List; the ToUtf8 temporaries live to the end of
    // this statement, so their c_str() pointers stay valid through printf.
    std::printf("%-3s %-9s %-8s %-9s %10s %-7s %s %s %s\n", letter.c_str(), DriveTypeName(volume.driveType),
                volume.fileSystem.empty() ? "?" : ToUtf8(volume.fileSystem).c_str(), serial,
                SizeText(volume.sizeBytes).c_str(), ReadText(volume),
                ToUtf8(volume.volumeName).c_str(), volume.source.empty() ? "-" : volume.source.c_str(),
                mounts.empty() ? "-" : mounts.c_str());
}

int List()
{
    const std::vector<VolumeDescription> volumes = ListVolumes();
    std::printf("%-3s %-9s %-8s %-9s %10s %-7s %s %s %s\n", "DRV", "TYPE", "FS", "SERIAL", "SIZE", "READ",
                "VOLUME", "SOURCE", "MOUNTS");
    for (const VolumeDescription& volume : volumes)
        PrintVolume(volume);
    // Reasons come after the table so its rows stay aligned.
    for (const VolumeDescription& volume : volumes)
        if (!volume.unreadableReason.empty())
            std::printf("%s cannot be read: %s\n", ToUtf8(volume.volumeName).c_str(),
                        volume.unreadableReason.c_str());
    // An empty list still prints the header, then exits with kExitNothing.
    return volumes.empty() ? kExitNothing : 0;
}

// Why the letter or image was refused as taken.
std::string TakenMessage(char letter, const std::string& image)
{
    // ERROR_ALREADY_EXISTS does not say which case applies: a listed volume under the letter is
    // named, with its source if it has one.
    for (const VolumeDescription& volume : ListVolumes())
        if (volume.letter == letter)
            return std::string{letter} + ": is taken by " +
                   (volume.source.empty() ? "another volume" : volume.source) +
                   " (detach it first, or choose another letter)";
    // No listed volume has the letter, so the refusal came from a drive map entry for an absent
    // volume or from the image being attached already.
    return std::string{letter} + ": is kept in the drive map for a volume that is not present, or " + image +
           " is attached already (see orva-drive list)";
}

int Attach(const std::string& letterWord, const std::string& imageWord)
{
    std::optional<char> letter = ParseLetter(letterWord);
    if (!letter)
        return Fail(letterWord + " is not a drive letter (give one of A: to Z:)");
    std::optional<orva::platform::ImageArgument> image = orva::platform::ParseImageArgument(imageWord);
    // Any refusal by ParseImageArgument is reported as a bad partition number.
    if (!image)
        return Fail(imageWord + ": partitions are numbered from 1");
    if (orva::platform::AttachImage(*letter, image->path, image->partition))
    {
        // A partition of 0 prints without the ":N" suffix.
        std::printf("%c: %s%s\n", *letter, image->path.c_str(),
                    image->partition ? (":" + std::to_string(image->partition)).c_str() : "");
        return 0;
    }
    // GetLastError is read right after AttachImage fails, before any other call can change it.
    switch (GetLastError())
    {
    case ERROR_FILE_NOT_FOUND:
        return Fail(image->path + ": no such file");
    case ERROR_ACCESS_DENIED:
        return Fail(image->path + ": permission denied");
    case ERROR_ALREADY_EXISTS:
        return Fail(TakenMessage(*letter, image->path));
    case ERROR_INVALID_PARAMETER:
        // ERROR_INVALID_PARAMETER is read as a partition number that the table does not have.
        return Fail(image->path + ": no partition " + std::to_string(image->partition) +
                    " in its partition table (see fdisk -l)");
    case ERROR_UNRECOGNIZED_VOLUME:
        return Fail(image->path +
                    (image->partition ? ":" + std::to_string(image->partition) : std::string()) +
                    ": not a file system (for a disk image, give IMAGE:PARTITION)");
    default:
        // Codes not mapped above are shown by number.
        return Fail(image->path + ": cannot attach (error " + std::to_string(GetLastError()) + ")");
    }
}

int Detach(const std::string& letterWord)
{
    std::optional<char> letter = ParseLetter(letterWord);
    if (!letter)
        return Fail(letterWord + " is not a drive letter (give one of A: to Z:)");
    // Any failure of DetachImage is reported as no image under the letter.
    if (!orva::platform::DetachImage(*letter))
        return Fail(std::string{*letter} + ": no image is attached under this letter");
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // argv[0], the program name, is left out.
    const std::vector<std::string> words(argv + 1, argv + argc);
    // Each command needs its exact word count; a known command with the wrong count ends in the
    // generic message below.
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h"))
    {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (words.size() == 1 && words[0] == "list")
        return List();
    if (words.size() == 3 && words[0] == "attach")
        return Attach(words[1], words[2]);
    if (words.size() == 2 && words[0] == "detach")
        return Detach(words[1]);
    if (words.empty())
        return Fail("give a command: list, attach or detach (see --help)");
    return Fail("bad arguments for " + words[0] + " (see --help)");
}
