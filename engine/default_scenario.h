// The scenario the stand-in engine plays when no scenario file is set: an
// engine that initialises, offers two updates, and runs a check, a download
// and an installation that progress over several polls and succeed.
#ifndef ZEV_ENGINE_DEFAULT_SCENARIO_H_
#define ZEV_ENGINE_DEFAULT_SCENARIO_H_

namespace tidewell {

// The default scenario, in the scenario file format (scenario.h).
const char* defaultScenarioText();

}  // namespace tidewell

#endif  // ZEV_ENGINE_DEFAULT_SCENARIO_H_
