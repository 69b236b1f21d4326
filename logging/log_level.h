// Levels of log records. A target with threshold T writes a record of level L
// when T <= L. Any int may travel as a level; values outside the table print
// as "ALL".
#ifndef ZEV_LOGGING_LOG_LEVEL_H_
#define ZEV_LOGGING_LOG_LEVEL_H_

namespace qira {

enum Log_Level : int {
  LOG_TRACE = 10,
  LOG_DEBUG = 20,
  LOG_INFO = 30,
  LOG_WARN = 40,
  LOG_ERROR = 50,
  LOG_FATAL = 60,
  LOG_NONE = 70,  // only a threshold: writes nothing of the six record levels
};

}  // namespace qira

#endif  // ZEV_LOGGING_LOG_LEVEL_H_
