// The window follows the desktop's colour preference, read from a desktop portal on a session
// bus of the test's own.

#include "support/bounded_wait.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "ui/gui/x_session.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <sstream>
#include <thread>

namespace brenmar::test {
namespace {

// A session bus (dbus-daemon) with a portal that answers the colour-scheme question.
class PortalBus {
  public:
    // Returns only once the portal has asked for its name on the bus, so a program started
    // afterwards can put its question at once. The destructor does not run for a constructor that
    // throws, so the failure path below ends the thread and the daemon itself.
    explicit PortalBus(std::uint32_t color_scheme) : scheme_(color_scheme) {
        ProcessOptions daemon;
        daemon.program = "/usr/bin/dbus-daemon";
        // With --fork the started process ends once the daemon is in the background, which lets
        // run_process return. The address and then the process id come on standard output, the
        // order in which they are read below.
        daemon.args = {"--session", "--fork", "--print-address=1", "--print-pid=1"};
        auto started = run_process(daemon);
        std::istringstream out(started.out);
        out >> address_ >> pid_;
        if (address_.empty() || pid_ <= 0) throw std::runtime_error("no dbus-daemon: " + started.err);

        std::promise<bool> owned;
        auto ready = owned.get_future();
        thread_ = std::thread([this, &owned] { serve(owned); });
        if (!get_within(ready, "the portal's name on the session bus")) {
            // After a false answer serve() skips its loop and returns, so this join ends.
            // Destroying a thread that is still joinable would terminate the test program.
            thread_.join();
            kill(pid_, SIGTERM);
            throw std::runtime_error("the portal could not take its name");
        }
    }
    ~PortalBus() {
        // The serving thread owns the loop until it leaves it.
        if (loop_) g_main_loop_quit(loop_);
        // Joined before the daemon is stopped, so serve() closes its connection while the bus is
        // still there.
        if (thread_.joinable()) thread_.join();
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }

  private:
    void serve(std::promise<bool>& owned) {
        GMainContext* context = g_main_context_new();
        // GDBus delivers an object's method calls to the context that is the thread's default when
        // the object is registered. Pushed later, the calls would go to the global context, which
        // this thread's loop does not run.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* bus =
            g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        static const char* xml = "<node><interface name='org.freedesktop.portal.Settings'>"
                                 "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                 "<arg type='v' direction='out'/></method></interface></node>";
        GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(xml, &error) : nullptr;
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer self) {
                // The portal's answer: a variant holding a variant holding the number.
                auto scheme = static_cast<PortalBus*>(self)->scheme_;
                // For a scheme of 1 the reply is (<<uint32 1>>), whatever the two arguments of
                // Read were. Each new variant is floating and is taken over by the one around it,
                // so none is released here.
                GVariant* inner = g_variant_new_variant(g_variant_new_uint32(scheme));
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
            },
            nullptr,
            nullptr,
            {}};
        // The object is registered before the name is requested, so a caller that finds the name
        // also finds the object. An id of 0 means failure.
        guint registration =
            node ? g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                     &vtable, this, nullptr, &error)
                 : 0;
        bool ok = registration > 0;
        if (ok) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            ok = reply != nullptr;
            if (reply) g_variant_unref(reply);
        }
        g_clear_error(&error);
        loop_ = g_main_loop_new(context, FALSE);
        // loop_ is set before this, and the promise hands it over to the constructor's thread, so
        // the destructor sees it without a lock.
        owned.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        // Both outcomes pass through here. After a failure some of these were never made, hence
        // the checks.
        if (registration) g_dbus_connection_unregister_object(bus, registration);
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Set before the thread starts and not changed afterwards, so the handler reads it without a
    // lock.
    std::uint32_t scheme_;
    std::string address_;
    pid_t pid_ = -1;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
};

// The sum of the three channels (0 to 765) of a pixel near the window's corner: the panel's background.
int brightness(const std::string& display, const std::string& window, const std::filesystem::path& shot) {
    x_command(display, {"import", "-window", window, shot.string()});
    // Channels run from 0 to 1 in the expression, so white gives 255 * 3 = 765.
    auto pixel = x_command(
        display, {"convert", shot.string(), "-format", "%[fx:int(255*(p{4,4}.r+p{4,4}.g+p{4,4}.b))]", "info:"});
    return std::stoi(pixel.out);
}

TEST(Theme, FollowsThePortalAndIsLightOtherwise) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> portal;
        bool dark;
    };
    const Case cases[] = {
        {"portal prefers dark", 1u, true},
        {"portal prefers light", 2u, false},
        {"no portal", std::nullopt, false},
    };
    MetadataWorld world;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        Xvfb x;
        std::optional<PortalBus> bus;
        if (c.portal) bus.emplace(*c.portal);
        auto env = quiet_desktop_env(x.display(), temp.path());
        if (bus) env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus->address());
        for (auto& [name, value] : world.env())
            env.emplace_back(name, value);
        // Declared after the bus and the display, so it is destroyed before them.
        InstallerWindow window(x.display(), env, temp.path(), temp.path() / "log.txt");
        window.widgets();
        // The window tells once it knows the preference (or that there is none to know).
        ASSERT_TRUE(window.wait_for_log(std::string("Colour scheme: ") + (c.dark ? "dark" : "light"))) << window.log();
        // The frame after that answer is on screen once the window reacts to input again.
        window.click("environment_client");
        auto shot = temp.path() / "shot.png";
        int sum = brightness(x.display(), window.window_id(), shot);
        // The limits are 240 and 600, an average channel of 80 and 200; a mid-grey of 128 sums to
        // 384 and fails either way.
        if (c.dark)
            EXPECT_LT(sum, 3 * 80) << window.log();
        else
            EXPECT_GT(sum, 3 * 200) << window.log();
    }
}

} // namespace
} // namespace brenmar::test
