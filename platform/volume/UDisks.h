// SPDX-License-Identifier: GPL-3.0-or-later
// A read-only descriptor of a block device from udisks2, over the system D-Bus, for a
// user who may not open the device node: udisks2 asks polkit, which asks the user (or
// the session's authentication agent) once, and hands the opened descriptor over the
// bus. Nothing in this process needs privileges for it.
//
// The device is found with Manager.ResolveDevice, then opened with Block.OpenDevice
// (mode "r"), or Block.OpenForBackup on a udisks2 older than 2.9 that lacks OpenDevice.
// The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the standard one: the
// tests run a stand-in service on a bus of their own that way.
//
// sd-bus (libsystemd) is used rather than Qt D-Bus: the platform layer stays a plain
// library without Qt, and sd-bus passes descriptors (type "h") with no extra code.
#pragma once

#include <string>

namespace orva::platform::volume
{
enum class UDisksRefusal
{
    None,          // a descriptor was handed out
    NoBus,         // no system bus to connect to
    NoService,     // udisks2 is not installed or not running
    UnknownDevice, // udisks2 does not know the device
    NotAuthorized, // polkit refused
    Dismissed,     // the user cancelled the authorisation
    Failed,        // anything else (udisks2's message says what)
};

struct UDisksAnswer
{
    int fd = -1; // owned by the caller when >= 0
    UDisksRefusal refusal = UDisksRefusal::Failed;
    std::string detail; // the bus's or udisks2's own message on a refusal
};

// Asks for a read-only descriptor of `devicePath` ("/dev/sda3"); may wait for the user
// to answer polkit's question.
UDisksAnswer OpenThroughUDisks(const std::string& devicePath);
// Whether udisks2 runs and knows `devicePath`, without asking for any authorisation:
// None when a descriptor may be asked for, else why not.
UDisksAnswer ProbeUDisks(const std::string& devicePath);
// What a refusal means, in a few words ("udisks2 is not running", ...).
std::string RefusalText(const UDisksAnswer& answer);
} // namespace orva::platform::volume
