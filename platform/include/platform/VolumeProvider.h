// SPDX-License-Identifier: GPL-3.0-or-later
// VolumeProvider: volumes that come from somewhere other than the machine's block devices
// and the drive map's images, each answering for itself. The shipped programs install
// none; the test-support library installs one that serves the volumes a test scripts.
//
// Installed, a provider's volumes come first in every volume look-up, in the order
// Volumes() gives them, then the machine's volumes (unless HidesMachineVolumes()). The
// volume functions treat a provided volume like any other as far as its description
// goes (FindFirstVolumeW, GetVolumePathNamesForVolumeNameW, GetVolumeInformationW,
// GetDriveTypeW, drive-letter paths) and ask the volume for the rest:
//
// - CreateFileW("\\.\X:") opens a device handle when the description is `readable`,
//   else fails with ERROR_ACCESS_DENIED.
// - DeviceIoControl checks the handle, the buffer sizes and the file system ("NTFS") as
//   for any volume, then hands the request to Control.
// - CreateFileW("X:\") opens the root with RootReference's file reference number and the
//   description's serial number.
// - GetFileAttributesExW("X:\a\b") asks Attributes for "\a\b".
// - GetEnumerationDamage reports DamagedRecords().
// - Every handle opened on the volume (device or root) is counted through HandleCounted.
//
// A provided volume is never resolved to a Linux path, mounted or watched for changes.
// The layer calls a provider and its volumes from any thread, and holds no lock of its
// own while it does: they guard their own state.
#pragma once

#include "platform/ChangeJournalControl.h"
#include "platform/DriveMap.h"
#include "platform/File.h"

#include <memory>
#include <string_view>
#include <vector>

namespace orva::platform
{
class ProvidedVolume
{
public:
    virtual ~ProvidedVolume() = default;

    // How the volume functions describe it.
    virtual VolumeDescription Description() = 0;
    // A control code on an open device of the volume, its buffers already checked; sets
    // the last error when it fails.
    virtual BOOL Control(DWORD code, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                         DWORD outBufferSize, LPDWORD bytesReturned) = 0;
    // Attributes of the entry at `insidePath` ("\a\b"); FALSE with the last error set
    // (ERROR_FILE_NOT_FOUND) when there is none.
    virtual BOOL Attributes(std::u16string_view insidePath, WIN32_FILE_ATTRIBUTE_DATA* data) = 0;
    // The root directory's file reference number; FALSE with the last error set when the
    // root does not open.
    virtual BOOL RootReference(ULONGLONG* frn) = 0;
    // Records that the enumeration had to skip as damaged.
    virtual ULONGLONG DamagedRecords() = 0;
    // A handle on the volume was opened (+1) or closed (-1).
    virtual void HandleCounted(int delta) = 0;
};

class VolumeProvider
{
public:
    virtual ~VolumeProvider() = default;

    // The provider's volumes as they are now, in enumeration order.
    virtual std::vector<std::shared_ptr<ProvidedVolume>> Volumes() = 0;
    // True while the volume functions should see the provider's volumes alone.
    virtual bool HidesMachineVolumes() = 0;
};

// Installs `provider` in place of the one before (null: none). It must stay alive until it
// is replaced; handles already open on its volumes keep their volume alive themselves.
void SetVolumeProvider(VolumeProvider* provider);
} // namespace orva::platform
