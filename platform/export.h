// Marks what the applet library exports; everything else stays hidden.
#ifndef ZEV_PLATFORM_EXPORT_H_
#define ZEV_PLATFORM_EXPORT_H_

#define ZEV_EXPORT __attribute__((visibility("default")))

#endif  // ZEV_PLATFORM_EXPORT_H_
