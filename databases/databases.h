/* The installer databases: result codes and sessions, and one header per
 * database family (usable from C). From C++ also the base64 codec, the data
 * store class, the schema tables, the file, path and alias functions and
 * the result scope of a long-held session. */
#ifndef ZEV_DATABASES_DATABASES_H_
#define ZEV_DATABASES_DATABASES_H_

#include "databases/veski_result.h"
#include "databases/veski_schemas.h"
#include "databases/config_database.h"
#include "databases/media_database.h"
#include "databases/payload_database.h"
#include "databases/shared_database.h"
#include "databases/payload_location.h"
#include "databases/app_lookup.h"
#include "databases/media_merge.h"
#include "databases/app_launch_path.h"

#ifdef __cplusplus
#include "databases/base64.h"
#include "databases/veski_alias.h"
#include "databases/veski_data_store.h"
#include "databases/veski_files.h"
#include "databases/veski_result_scope.h"
#endif

#endif /* ZEV_DATABASES_DATABASES_H_ */
