/*
 * Broadcasts one D-Bus signal per call, over a session-bus connection opened for that call alone.
 * The connection is opened, the signal sent and then flushed; a failure at one step fills error
 * and skips the rest. BusClose releases the connection whichever way the call ends.
 */
#include "platform/notification.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace platform {

const char kNotificationPath[] = "/org/zev/DistributedNotifications";
const char kNotificationInterface[] = "org.zev.DistributedNotifications";
const char kNotificationMember[] = "Posted";

namespace {

struct BusClose {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

// sd-bus reports failures as negative errno values, so -2 is negated to 2 before strerror.
std::string describe(const char* step, int negativeErrno) {
  return std::string(step) + ": " + std::strerror(-negativeErrno);
}

}  // namespace

bool postNotification(const std::string& name, const std::string& object, std::string& error) {
  sd_bus* opened = nullptr;
  int r = sd_bus_open_user(&opened);
  std::unique_ptr<sd_bus, BusClose> bus(opened);
  if (r < 0) {
    error = describe("no session bus", r);
    return false;
  }
  r = sd_bus_emit_signal(bus.get(), kNotificationPath, kNotificationInterface,
                         kNotificationMember, "ss", name.c_str(), object.c_str());
  if (r < 0) {
    error = describe("signal not sent", r);
    return false;
  }
  // Delivered before the call returns, not whenever the connection closes.
  r = sd_bus_flush(bus.get());
  if (r < 0) {
    error = describe("signal not delivered", r);
    return false;
  }
  return true;
}

}  // namespace platform
