/* Schema tables of the five database families. Each table is a null-ended
 * array whose entry N-1 lists, null-ended, the statements that bring a file
 * from version N-1 to version N. These files are shared with other installer
 * components: the statements are the on-disk format. */
#ifndef ZEV_DATABASES_VESKI_SCHEMAS_H_
#define ZEV_DATABASES_VESKI_SCHEMAS_H_

#include "platform/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One version's statements, ended by a null entry. */
typedef const char* const* VeskiSchemaVersion;

ZEV_EXPORT extern const char* const gZmrSchema_v1[];
ZEV_EXPORT extern const char* const gZmrSchema_v2[];
ZEV_EXPORT extern const VeskiSchemaVersion gZmrSchemas[];

ZEV_EXPORT extern const char* const gHbSchema_v1[];
ZEV_EXPORT extern const char* const gHbSchema_v2[];
ZEV_EXPORT extern const VeskiSchemaVersion gHbSchemas[];

ZEV_EXPORT extern const char* const gVeskSchema_v1[];
ZEV_EXPORT extern const char* const gVeskSchema_v2[];
ZEV_EXPORT extern const VeskiSchemaVersion gVeskSchemas[];

ZEV_EXPORT extern const char* const gpdbSchema_v1[];
ZEV_EXPORT extern const VeskiSchemaVersion gPdbSchemas[];

ZEV_EXPORT extern const char* const gmediadbSchema_v1[];
ZEV_EXPORT extern const char* const gmediadbSchema_v2[];
ZEV_EXPORT extern const char* const gmediadbSchema_v3[];
ZEV_EXPORT extern const VeskiSchemaVersion gMdbSchemas[];

#ifdef __cplusplus
}
#endif

#endif /* ZEV_DATABASES_VESKI_SCHEMAS_H_ */
