#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "platform/power.hpp"

namespace platform {

namespace {

// The inhibitor lock logind gave: sleep is held off while it is open.
// Used by the asking thread only.
int gInhibitor = -1;

}  // namespace

// logind's Inhibit ("Inhibitor Locks" in systemd's documentation): "sleep"
// in "block" mode, which a desktop user may take; logind lets go when the
// descriptor it answers with is closed, or the process ends. No system bus
// (a container, a system without logind): nothing is held.
AwakeBy AskSystemToStayAwake() {
    if (gInhibitor >= 0) {
        return AwakeBy::kSleepInhibitor;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return AwakeBy::kNothing;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int descriptor = -1;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                           "sleep", "Zentiply", "正在传输文件", "block") >= 0 &&
        sd_bus_message_read(reply, "h", &descriptor) >= 0) {
        // The reply owns the descriptor it carries.
        gInhibitor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return gInhibitor >= 0 ? AwakeBy::kSleepInhibitor : AwakeBy::kNothing;
}

void LetSystemSleep() {
    if (gInhibitor >= 0) {
        ::close(gInhibitor);
        gInhibitor = -1;
    }
}

}  // namespace platform
