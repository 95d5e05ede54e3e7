// Whether a volume may have changed, cheap enough to ask twice a second.
//
// An image file is watched by its change stamp: size, modification time, status-change
// time and inode, read with one stat, so a rewrite in place, an append and a replacement
// by rename all show. Other volumes (block devices, mounted or not) have no image file
// and are not watched this way. Look the file up once (it probes the machine's
// volumes) and then poll its stamp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva::platform
{
// The image file behind the volume `volumeName`; nothing for any other volume.
std::optional<std::string> VolumeImageFile(std::u16string_view volumeName);
// A text that differs whenever the file may have changed; empty when it cannot be read.
std::string FileChangeStamp(const std::string& path);
} // namespace orva::platform
