/*
 * Turns bus callbacks into a queue that the caller polls. open() must succeed before next() can
 * return anything. next() drives the bus itself: while it processes messages, keepNotification
 * appends to arrived, and next() then takes the oldest pair from the front. No thread here
 * dispatches messages between those calls.
 */
#include "platform/notification_listener.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdint>
#include <cstring>

#include "platform/notification.h"

namespace platform {

namespace {

// Bus waits are real waits whatever clock the system runs on.
uint64_t realMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

typedef std::deque<std::pair<std::string, std::string>> Arrivals;

int keepNotification(sd_bus_message* message, void* arrivals, sd_bus_error*) {
  const char* name = nullptr;
  const char* object = nullptr;
  // A signal that does not carry two strings is dropped without an error, and listening goes on.
  if (sd_bus_message_read(message, "ss", &name, &object) < 0) return 0;
  static_cast<Arrivals*>(arrivals)->emplace_back(name, object);
  return 0;
}

}  // namespace

NotificationListener::~NotificationListener() {
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
}

bool NotificationListener::open(std::string& error) {
  if (bus) return true;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    bus = nullptr;
    error = std::string("no session bus: ") + std::strerror(-r);
    return false;
  }
  // Synchronous: the match is in force at the bus when this returns.
  r = sd_bus_match_signal(bus, &slot, nullptr, kNotificationPath, kNotificationInterface,
                          kNotificationMember, &keepNotification, &arrived);
  if (r < 0) {
    error = std::string("no subscription: ") + std::strerror(-r);
    sd_bus_flush_close_unref(bus);
    bus = nullptr;
    return false;
  }
  return true;
}

bool NotificationListener::next(int timeoutMillis, std::string& name, std::string& object) {
  if (!bus) return false;
  // A zero or negative timeout makes the deadline now: messages already pending are still
  // processed, but nothing is waited for.
  const uint64_t deadline = realMillis() + (timeoutMillis > 0 ? timeoutMillis : 0);
  while (arrived.empty()) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    uint64_t now = realMillis();
    if (now >= deadline) return false;
    // Takes microseconds, so 250 ms left becomes 250000; waking early just repeats the loop.
    if (sd_bus_wait(bus, (deadline - now) * 1000u) < 0) return false;
  }
  name = arrived.front().first;
  object = arrived.front().second;
  arrived.pop_front();
  return true;
}

}  // namespace platform
