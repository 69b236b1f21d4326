// A receiver of the notifications that platform/notification.h posts, for
// stand-ins of the applications that wait for them (and for tests). It
// listens on the user's session bus from open() until it is destroyed.
#ifndef ZEV_PLATFORM_NOTIFICATION_LISTENER_H_
#define ZEV_PLATFORM_NOTIFICATION_LISTENER_H_

#include <deque>
#include <string>
#include <utility>

typedef struct sd_bus sd_bus;
typedef struct sd_bus_slot sd_bus_slot;

namespace platform {

class NotificationListener {
 public:
  NotificationListener() = default;
  ~NotificationListener();
  NotificationListener(const NotificationListener&) = delete;
  NotificationListener& operator=(const NotificationListener&) = delete;

  // Connects and subscribes; every notification posted afterwards is kept.
  // False with a description when no session bus can be reached.
  bool open(std::string& error);

  // Waits up to timeoutMillis of real time for the next notification;
  // true with its name and object.
  bool next(int timeoutMillis, std::string& name, std::string& object);

 private:
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  std::deque<std::pair<std::string, std::string>> arrived;
};

}  // namespace platform

#endif  // ZEV_PLATFORM_NOTIFICATION_LISTENER_H_
