/* A tiny library for the loader's test, built twice with different
   answers: each copy has zevFixtureAnswer and a symbol of its own. */
#define ZEV_FIXTURE_EXPORT __attribute__((visibility("default")))
#define ZEV_FIXTURE_JOIN(a, b) a##b
#define ZEV_FIXTURE_NAME(a, b) ZEV_FIXTURE_JOIN(a, b)

ZEV_FIXTURE_EXPORT int zevFixtureAnswer(void) { return ZEV_FIXTURE_ANSWER; }

ZEV_FIXTURE_EXPORT int ZEV_FIXTURE_NAME(zevFixtureOnly, ZEV_FIXTURE_ANSWER)(void) { return 0; }
