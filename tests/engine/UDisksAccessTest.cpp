// SPDX-License-Identifier: GPL-3.0-or-later
// A volume whose device this user may not open, read through udisks2: the client asks a
// stand-in service with udisks2's interface, on a private bus (a dbus-daemon the test
// starts) that hands out an image file's descriptor or refuses. The device node's
// refusal comes from the test seam, since CI runs as root.
#include "EngineTestSupport.h"

#include "ImageBuilder.h"
#include "platform/DeviceAccess.h"
#include "platform/DriveMap.h"
#include "platform/Paths.h"
#include "platform/testing/DirectOpenDenial.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orva::enginetest;
namespace mk = orva::mkimage;

namespace
{
constexpr const char* kBlockObject = "/org/freedesktop/UDisks2/block_devices/standin";

// A dbus-daemon on a socket of its own, named by DBUS_SYSTEM_BUS_ADDRESS while it runs.
class PrivateBus
{
public:
    explicit PrivateBus(const std::filesystem::path& folder)
    {
        const std::filesystem::path socket = folder / "bus";
        m_address = "unix:path=" + socket.string();
        const std::filesystem::path config = folder / "bus.conf";
        std::ofstream(config)
            << "<busconfig><type>custom</type><listen>" << m_address
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        // With --nofork the forked child is itself the daemon, so the destructor's SIGTERM and
        // waitpid reach it. A failed exec ends the child with 127 rather than letting it run on as
        // a copy of the test.
        m_pid = ::fork();
        if (m_pid == 0)
        {
            // Quiet: as root it reports the file limit it may not raise.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile",
                     ("--config-file=" + config.string()).c_str(), nullptr);
            ::_exit(127);
        }
        // The socket file appears when the daemon binds it, a moment before it listens:
        // wait until a connection is taken, not merely until the file is there.
        for (int i = 0; i < 500 && !Accepts(socket); ++i)
            ::usleep(10000);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
    }
    // The address is unset before the daemon goes, so nothing connects to a bus that is ending.
    // The daemon is then reaped so it is not left as a zombie. A failed fork leaves m_pid at -1,
    // which skips the kill.
    ~PrivateBus()
    {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Address() const { return m_address; }

private:
    // Probes once with a fresh Unix stream socket and gives true only if connect succeeds, which
    // means the daemon is already listening. The path is copied into at most sun_path's size minus
    // one bytes, so the zeroed struct keeps its terminator. The probe is closed whatever the
    // outcome.
    static bool Accepts(const std::filesystem::path& socket)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected =
            probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        return connected;
    }

    std::string m_address;
    pid_t m_pid = -1;
};

// The first two answers hand out the image's descriptor. The last two reply with udisks2 error
// names, which the client must turn into a message.
enum class StandInAnswer
{
    Descriptor,    // OpenDevice hands out the image's descriptor
    OldDescriptor, // only OpenForBackup, as udisks2 before 2.9
    NotAuthorized, // polkit says no
    Dismissed,     // the user cancels
};

// udisks2's Manager.ResolveDevice and Block.OpenDevice / OpenForBackup for one device,
// served on its own thread.
class StandInUDisks
{
public:
    // Joins the private bus as a client and registers Manager and Block, where Block has only
    // OpenForBackup for OldDescriptor. It takes the well-known name and only then starts the
    // serving thread, so the thread never shares m_bus while setup is still using it. EXPECT
    // records failures without stopping construction.
    StandInUDisks(const std::string& address, std::string devicePath, std::string image, StandInAnswer answer)
        : m_device(std::move(devicePath)), m_image(std::move(image)), m_answer(answer)
    {
        EXPECT_GE(sd_bus_new(&m_bus), 0);
        sd_bus_set_address(m_bus, address.c_str());
        sd_bus_set_bus_client(m_bus, 1);
        EXPECT_GE(sd_bus_start(m_bus), 0);
        EXPECT_GE(sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/UDisks2/Manager",
                                           "org.freedesktop.UDisks2.Manager", kManager, this),
                  0);
        EXPECT_GE(sd_bus_add_object_vtable(m_bus, nullptr, kBlockObject, "org.freedesktop.UDisks2.Block",
                                           answer == StandInAnswer::OldDescriptor ? kOldBlock : kBlock, this),
                  0);
        EXPECT_GE(sd_bus_request_name(m_bus, "org.freedesktop.UDisks2", 0), 0);
        m_thread = std::thread([this] { Serve(); });
    }
    // Serve checks m_stop only between rounds, so join may wait up to one 20 ms wait. The bus is
    // closed only after the thread has stopped touching it.
    ~StandInUDisks()
    {
        m_stop = true;
        m_thread.join();
        sd_bus_flush_close_unref(m_bus);
    }
    // Counts every OpenDevice and OpenForBackup call, refused or not. It is read from the test
    // thread while the serving thread adds to it.
    int OpenCalls() const { return m_openCalls.load(); }
    std::string LastMode() const
    {
        std::lock_guard guard(m_lock);
        return m_lastMode;
    }

private:
    // Handles messages until none is pending (processed == 0), then blocks for up to 20000 µs.
    // This bounds how late m_stop is noticed. Any error from processing or waiting ends the loop.
    void Serve()
    {
        while (!m_stop)
        {
            const int processed = sd_bus_process(m_bus, nullptr);
            if (processed < 0)
                break;
            if (processed == 0 && sd_bus_wait(m_bus, 20000) < 0)
                break;
        }
    }

    // Walks the first a{sv} argument and keeps the "path" entry when it holds a string, skipping
    // every other value. The options argument is left unread. The reply is a one-element array
    // holding kBlockObject when the path equals m_device. Otherwise it is an empty array, meaning
    // no matching block device.
    static int ResolveDevice(sd_bus_message* call, void* data, sd_bus_error*)
    {
        auto* self = static_cast<StandInUDisks*>(data);
        std::string path;
        sd_bus_message_enter_container(call, 'a', "{sv}");
        while (sd_bus_message_enter_container(call, 'e', "sv") > 0)
        {
            const char* key = nullptr;
            const char* value = nullptr;
            sd_bus_message_read(call, "s", &key);
            if (std::strcmp(key, "path") == 0 && sd_bus_message_read(call, "v", "s", &value) > 0)
                path = value;
            else
                sd_bus_message_skip(call, "v");
            sd_bus_message_exit_container(call);
        }
        if (path == self->m_device)
            return sd_bus_reply_method_return(call, "ao", 1, kBlockObject);
        return sd_bus_reply_method_return(call, "ao", 0);
    }

    // The call and its mode are recorded before the answer is chosen, so refused attempts count
    // too. For descriptor answers the image is opened read-only and sent as type h. The reply
    // carries its own duplicate, so the local descriptor is closed after sending.
    int Answer(sd_bus_message* call, const char* mode)
    {
        ++m_openCalls;
        {
            std::lock_guard guard(m_lock);
            m_lastMode = mode;
        }
        if (m_answer == StandInAnswer::NotAuthorized)
            return sd_bus_reply_method_errorf(call, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                                              "Not authorized to perform operation");
        if (m_answer == StandInAnswer::Dismissed)
            return sd_bus_reply_method_errorf(call, "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed",
                                              "The authentication dialog was dismissed");
        const int fd = ::open(m_image.c_str(), O_RDONLY | O_CLOEXEC);
        const int result = sd_bus_reply_method_return(call, "h", fd);
        ::close(fd);
        return result;
    }

    // The first argument of OpenDevice is the requested access mode. The build test expects "r",
    // meaning read-only.
    static int OpenDevice(sd_bus_message* call, void* data, sd_bus_error*)
    {
        const char* mode = nullptr;
        sd_bus_message_read(call, "s", &mode);
        return static_cast<StandInUDisks*>(data)->Answer(call, mode);
    }

    // OpenForBackup takes no mode argument, so it is logged as "backup" to tell the two paths
    // apart in LastMode.
    static int OpenForBackup(sd_bus_message* call, void* data, sd_bus_error*)
    {
        return static_cast<StandInUDisks*>(data)->Answer(call, "backup");
    }

    static constexpr sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ResolveDevice", "a{sv}a{sv}", "ao", ResolveDevice, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable kBlock[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenDevice", "sa{sv}", "h", OpenDevice, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("OpenForBackup", "a{sv}", "h", OpenForBackup, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    // Without OpenDevice on the object, the client has to fall back to OpenForBackup.
    static constexpr sd_bus_vtable kOldBlock[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenForBackup", "a{sv}", "h", OpenForBackup, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* m_bus = nullptr;
    std::string m_device;
    std::string m_image;
    StandInAnswer m_answer;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_openCalls{0};
    mutable std::mutex m_lock;
    std::string m_lastMode; // Guarded by m_lock.
    std::thread m_thread;
};

// Only three entries are listed, yet the build finds P:\Users\me. So the image also holds the
// folders above listed files, which is why CreateDatabase must report more rows than this list
// has.
const std::vector<mk::ImageEntry> kEntries{
    {"Windows", true, 0, 1600000000, {}},
    {"Windows/notepad.exe", false, 1000, 1600000100, {}},
    {"Users/me/report.docx", false, 2000, 1600000200, {}},
};

// An attached image standing for a partition whose device node refuses this user.
class UDisksAccessTest : public EngineFixture
{
protected:
    // Redirects config and state into the test folder, builds the image and attaches it as P:. It
    // takes P:'s volume name from the volume list, and m_volumeName stays empty if P: is missing.
    // Only then are direct opens of the image denied, so every later open of the device takes the
    // udisks2 path.
    void SetUp() override
    {
        EngineFixture::SetUp();
        const std::filesystem::path here = std::filesystem::current_path();
        ::setenv("XDG_CONFIG_HOME", (here / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (here / "state").c_str(), 1);
        m_image = (here / "partition.img").string();
        mk::ImageOptions options;
        options.output = m_image;
        std::string error;
        ASSERT_TRUE(mk::BuildImage(options, kEntries, &error)) << error;
        ASSERT_TRUE(orva::platform::AttachImage('P', m_image, 0));
        for (const orva::platform::VolumeDescription& volume : orva::platform::ListVolumes())
            if (volume.letter == 'P')
                m_volumeName = volume.volumeName;
        orva::platform::testing::DenyDirectOpen(m_image);
    }
    // Undoes SetUp in reverse: it lifts the denial, detaches P: and restores the environment
    // before the fixture's own teardown.
    void TearDown() override
    {
        orva::platform::testing::ResetDeviceAccess();
        orva::platform::DetachImage('P');
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_STATE_HOME");
        EngineFixture::TearDown();
    }
    // Registers P: under serial 1. The next two arguments are the journal's maximum size and
    // allocation delta, here 1 MiB and 64 KiB.
    BOOL Register(COrvaService& service)
    {
        return service.AddVolume(1, m_volumeName.c_str(), 1 << 20, 1 << 16, 0, TRUE);
    }

    std::string m_image;
    std::u16string m_volumeName;
};
} // namespace

// The descriptor serves every read: registration, the whole build and the rows' sizes;
// the user is asked once, for reading only.
TEST_F(UDisksAccessTest, HandedOutDescriptorServesAWholeBuild)
{
    for (StandInAnswer answer : {StandInAnswer::Descriptor, StandInAnswer::OldDescriptor})
    {
        SCOPED_TRACE(answer == StandInAnswer::Descriptor ? "OpenDevice" : "OpenForBackup");
        orva::platform::testing::ResetDeviceAccess();
        orva::platform::testing::DenyDirectOpen(m_image);
        PrivateBus bus(std::filesystem::current_path());
        StandInUDisks udisks(bus.Address(), m_image, m_image, answer);

        COrvaService service;
        ASSERT_TRUE(Register(service));
        ASSERT_GT(service.CreateDatabase(), kEntries.size());
        ASSERT_EQ(service.Query(u"report.docx", 0), 1u);
        const Row row = GetRow(service, 0);
        EXPECT_EQ(row.path, u"P:\\Users\\me");
        EXPECT_EQ(row.size, 2000u);
        // One call across registration, the whole build and the row lookup shows the handed-out
        // descriptor is kept and reused.
        EXPECT_EQ(udisks.OpenCalls(), 1);
        EXPECT_EQ(udisks.LastMode(), answer == StandInAnswer::Descriptor ? "r" : "backup");
        // An empty refusal message means the volume counts as readable.
        EXPECT_EQ(orva::platform::VolumeReadRefusal(m_volumeName), "");
    }
}

// A refusal leaves the volume out with a message that names it and the ways out, and is
// not asked again for every open of the same device; other volumes are still indexed.
TEST_F(UDisksAccessTest, RefusalNamesTheVolumeAndTheWaysOut)
{
    struct Case
    {
        const char* name;
        std::optional<StandInAnswer> answer; // none: no udisks2 on the bus
        bool bus;
        const char* why;
    };
    // Each case fails at a different point: a polkit refusal, a dismissed dialog, a live bus where
    // nobody owns the udisks2 name, and no bus to connect to at all.
    const Case cases[] = {
        {"polkit says no", StandInAnswer::NotAuthorized, true, "the authorisation was refused"},
        {"the user cancels", StandInAnswer::Dismissed, true, "the authorisation was cancelled"},
        {"no udisks2", std::nullopt, true, "udisks2 is not running"},
        {"no system bus", std::nullopt, false, "no system D-Bus"},
    };
    // Q: is never denied, so it checks that other volumes are still indexed after P: is refused.
    mk::ImageOptions other;
    other.output = (std::filesystem::current_path() / "other.img").string();
    std::string error;
    ASSERT_TRUE(mk::BuildImage(other, {{"elsewhere.txt", false, 1, 1600000000, {}}}, &error)) << error;
    ASSERT_TRUE(orva::platform::AttachImage('Q', other.output, 0));
    std::u16string otherName;
    for (const orva::platform::VolumeDescription& volume : orva::platform::ListVolumes())
        if (volume.letter == 'Q')
            otherName = volume.volumeName;

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        orva::platform::testing::ResetDeviceAccess();
        orva::platform::testing::DenyDirectOpen(m_image);
        std::optional<PrivateBus> bus;
        if (test.bus)
            bus.emplace(std::filesystem::current_path());
        else
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orva-test-bus", 1);
        std::optional<StandInUDisks> udisks;
        if (test.answer)
            udisks.emplace(bus->Address(), m_image, m_image, *test.answer);

        COrvaService service;
        // Registration of P: must fail. Its message must name drive and volume, give the cause and
        // offer running as root or using an image.
        EXPECT_FALSE(Register(service));
        const std::string message = orva::platform::VolumeReadRefusal(m_volumeName);
        EXPECT_NE(message.find("P: " + Utf8(m_volumeName)), std::string::npos) << message;
        EXPECT_NE(message.find(test.why), std::string::npos) << message;
        EXPECT_NE(message.find("run as root"), std::string::npos) << message;
        EXPECT_NE(message.find("image"), std::string::npos) << message;
        if (udisks)
        {
            // Exactly one call, although registration may open the device more than once, shows
            // the refusal is remembered for that device.
            EXPECT_EQ(udisks->OpenCalls(), 1);
        }

        // The same service still accepts Q: after the refusal. The query finds Q:'s file and
        // nothing from P:.
        EXPECT_TRUE(service.AddVolume(2, otherName.c_str(), 1 << 20, 1 << 16, 0, TRUE));
        service.CreateDatabase();
        EXPECT_EQ(service.Query(u"elsewhere", 0), 1u);
        EXPECT_EQ(service.Query(u"report", 0), 0u);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    orva::platform::DetachImage('Q');
}
