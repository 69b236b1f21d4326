// Notifications to other applications of the user, posted on the user's
// session bus as a D-Bus signal that anyone may receive: member "Posted" of
// the interface kNotificationInterface at the object path
// kNotificationPath, with two strings, the notification's name and its
// object. Listeners match on the interface and the first argument.
#ifndef ZEV_PLATFORM_NOTIFICATION_H_
#define ZEV_PLATFORM_NOTIFICATION_H_

#include <string>

namespace platform {

extern const char kNotificationPath[];
extern const char kNotificationInterface[];
extern const char kNotificationMember[];

// Posts the notification and flushes it to the bus before returning. False
// with a description when no session bus can be reached or the bus refuses
// the signal (a name or object that is not UTF-8, say).
bool postNotification(const std::string& name, const std::string& object, std::string& error);

}  // namespace platform

#endif  // ZEV_PLATFORM_NOTIFICATION_H_
