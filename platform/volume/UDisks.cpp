// SPDX-License-Identifier: GPL-3.0-or-later
#include "UDisks.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace orva::platform::volume
{
namespace
{
// udisks2's well-known bus name: every call here goes to it, the manager object for the lookup and
// the device's own object for the open.
constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
// Long enough for a person to read polkit's question and type a password.
constexpr std::uint64_t kAuthorisationTimeoutUs = 120ull * 1000 * 1000;
// Resolving a device asks nothing of the user, so a stalled service is given up on after 10 × 1000
// × 1000 µs, well before the authorisation wait.
constexpr std::uint64_t kQueryTimeoutUs = 10ull * 1000 * 1000;

// These deleters let unique_ptr drop the connection and each message on every return path,
// including the early returns in ResolveDevice and OpenObject. unique_ptr never calls a deleter on
// null, so a failed creation needs no check.
struct BusCloser
{
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageCloser
{
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageCloser>;

// An sd_bus_error freed on every way out.
struct BusError
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
    // sd_bus_error_has_name gives zero while no error is set, so Is is false after a successful
    // call.
    bool Is(const char* name) const { return sd_bus_error_has_name(&error, name) != 0; }
    bool NameStartsWith(const char* prefix) const
    {
        // The name is null while no error is set, hence the check before strncmp. The match is on
        // the prefix, so a name such as "...NotAuthorizedCanObtain" counts as well.
        return error.name != nullptr && std::strncmp(error.name, prefix, std::strlen(prefix)) == 0;
    }
};

// fd keeps its default of -1, so a refusal never carries a descriptor.
UDisksAnswer Refused(UDisksRefusal refusal, std::string detail)
{
    UDisksAnswer answer;
    answer.refusal = refusal;
    answer.detail = std::move(detail);
    return answer;
}

// Order matters: "...NotAuthorizedDismissed" also starts with "...NotAuthorized", so Dismissed
// must be tested before the prefix test or a cancelled prompt would read as NotAuthorized.
UDisksAnswer RefusalFromError(const BusError& error, int result)
{
    // sd-bus returns -errno, so the result is negated for strerror when the error carries no
    // message, for instance when a step failed before anything was sent.
    std::string detail = error.error.message != nullptr ? error.error.message : std::strerror(-result);
    if (error.Is("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error.Is("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        error.Is("org.freedesktop.DBus.Error.Spawn.ServiceNotFound"))
        return Refused(UDisksRefusal::NoService, detail);
    if (error.Is("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"))
        return Refused(UDisksRefusal::Dismissed, detail);
    if (error.NameStartsWith("org.freedesktop.UDisks2.Error.NotAuthorized") ||
        error.Is("org.freedesktop.DBus.Error.AccessDenied"))
        return Refused(UDisksRefusal::NotAuthorized, detail);
    if (error.Is("org.freedesktop.DBus.Error.UnknownObject") ||
        error.Is("org.freedesktop.DBus.Error.UnknownInterface"))
        return Refused(UDisksRefusal::UnknownDevice, detail);
    // Anything not named above ends here, including local sd-bus failures that have no error name.
    return Refused(UDisksRefusal::Failed, detail);
}

Bus ConnectSystemBus(UDisksAnswer* refusal)
{
    sd_bus* bus = nullptr;
    // Honours DBUS_SYSTEM_BUS_ADDRESS.
    const int result = sd_bus_open_system(&bus);
    // *refusal is written only on failure; callers tell failure by testing the returned pointer.
    if (result < 0)
        *refusal = Refused(UDisksRefusal::NoBus, std::strerror(-result));
    return Bus(bus);
}

// The udisks2 object of the block device, "" with `refusal` filled when there is none.
std::string ResolveDevice(sd_bus* bus, const std::string& devicePath, UDisksAnswer* refusal)
{
    // Each step runs only when the one before succeeded, so `result` brings the first failure to
    // the error mapping below.
    sd_bus_message* raw = nullptr;
    int result =
        sd_bus_message_new_method_call(bus, &raw, kService, kManagerPath, kManagerInterface, "ResolveDevice");
    Message call(raw);
    // Both arguments are a{sv}. The first holds one entry, "path" with the string devicePath. The
    // second, the options, is empty, hence the trailing count 0.
    if (result >= 0)
        result = sd_bus_message_append(call.get(), "a{sv}a{sv}", 1, "path", "s", devicePath.c_str(), 0);
    BusError error;
    sd_bus_message* reply = nullptr;
    if (result >= 0)
        result = sd_bus_call(bus, call.get(), kQueryTimeoutUs, &error.error, &reply);
    Message answer(reply);
    const char* object = nullptr;
    // The reply is an array of object paths, and only its first element is used. An empty array
    // makes sd_bus_message_read return 0, which falls through to UnknownDevice. `object` points
    // into the reply, and it is copied into the returned string before `answer` is released.
    if (result >= 0 && sd_bus_message_enter_container(answer.get(), 'a', "o") >= 0 &&
        sd_bus_message_read(answer.get(), "o", &object) > 0)
        return object;
    // A result that is not negative here means the call succeeded but named no object.
    if (result < 0)
        *refusal = RefusalFromError(error, result);
    else
        *refusal = Refused(UDisksRefusal::UnknownDevice, devicePath + " is not a block device udisks2 knows");
    return {};
}

// Block.OpenDevice("r"), or OpenForBackup where udisks2 has no OpenDevice.
UDisksAnswer OpenObject(sd_bus* bus, const std::string& object)
{
    // Only an UnknownMethod error moves on to OpenForBackup. Any other failure, polkit's included,
    // returns at once.
    for (const char* method : {"OpenDevice", "OpenForBackup"})
    {
        sd_bus_message* raw = nullptr;
        int result =
            sd_bus_message_new_method_call(bus, &raw, kService, object.c_str(), kBlockInterface, method);
        Message call(raw);
        // Allows udisks2 to have polkit prompt the user, which is why the call below may wait
        // kAuthorisationTimeoutUs.
        if (result >= 0)
            result = sd_bus_message_set_allow_interactive_authorization(call.get(), 1);
        // OpenDevice takes a mode ("r", read-only) and then options; OpenForBackup takes only
        // options. Both option dictionaries are empty.
        if (result >= 0)
            result = std::strcmp(method, "OpenDevice") == 0
                         ? sd_bus_message_append(call.get(), "sa{sv}", "r", 0)
                         : sd_bus_message_append(call.get(), "a{sv}", 0);
        BusError error;
        sd_bus_message* reply = nullptr;
        if (result >= 0)
            result = sd_bus_call(bus, call.get(), kAuthorisationTimeoutUs, &error.error, &reply);
        Message answer(reply);
        if (result < 0 && error.Is("org.freedesktop.DBus.Error.UnknownMethod"))
            continue;
        if (result < 0)
            return RefusalFromError(error, result);
        int fd = -1;
        // Type "h" is a Unix descriptor carried by the message.
        if (sd_bus_message_read(answer.get(), "h", &fd) < 0)
            return Refused(UDisksRefusal::Failed, "udisks2 answered without a descriptor");
        // The duplicate is close-on-exec and numbered 3 or above, so it never takes a standard
        // stream's number. If fcntl fails, fd stays negative and errno's text becomes the detail.
        UDisksAnswer opened;
        // The descriptor belongs to the reply: keep a copy of our own.
        opened.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        opened.refusal = opened.fd >= 0 ? UDisksRefusal::None : UDisksRefusal::Failed;
        if (opened.fd < 0)
            opened.detail = std::strerror(errno);
        return opened;
    }
    // Reached only when both methods answered UnknownMethod.
    return Refused(UDisksRefusal::Failed, "udisks2 offers neither OpenDevice nor OpenForBackup");
}
} // namespace

// Connect, resolve and open run on one connection, and the first refusal is returned unchanged.
// The connection closes when `bus` goes out of scope, after the descriptor has been duplicated.
UDisksAnswer OpenThroughUDisks(const std::string& devicePath)
{
    UDisksAnswer refusal;
    Bus bus = ConnectSystemBus(&refusal);
    if (!bus)
        return refusal;
    const std::string object = ResolveDevice(bus.get(), devicePath, &refusal);
    if (object.empty())
        return refusal;
    return OpenObject(bus.get(), object);
}

// Takes the same path as OpenThroughUDisks but stops before the open call, so polkit is never
// asked. None therefore only says that the device resolved.
UDisksAnswer ProbeUDisks(const std::string& devicePath)
{
    UDisksAnswer refusal;
    Bus bus = ConnectSystemBus(&refusal);
    if (!bus)
        return refusal;
    if (ResolveDevice(bus.get(), devicePath, &refusal).empty())
        return refusal;
    UDisksAnswer known;
    known.refusal = UDisksRefusal::None;
    return known;
}

std::string RefusalText(const UDisksAnswer& answer)
{
    switch (answer.refusal)
    {
    case UDisksRefusal::None:
        return "udisks2 may hand out a descriptor";
    case UDisksRefusal::NoBus:
        return "no system D-Bus to ask udisks2 (" + answer.detail + ")";
    case UDisksRefusal::NoService:
        return "udisks2 is not running";
    case UDisksRefusal::UnknownDevice:
        return "udisks2 does not know the device";
    case UDisksRefusal::NotAuthorized:
        return "the authorisation was refused (" + answer.detail + ")";
    case UDisksRefusal::Dismissed:
        return "the authorisation was cancelled";
    // Failed breaks out of the switch, so the text after it covers Failed and any value not
    // listed.
    case UDisksRefusal::Failed:
        break;
    }
    return "udisks2 failed: " + answer.detail;
}
} // namespace orva::platform::volume
