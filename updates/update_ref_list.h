// The update references of a download or install command: the string
// values of "//updates/refid" in the command's xmlData, in document order,
// as the NULL-terminated array of malloc'ed copies that the engine takes.
// The list owns the array and frees it (freeRefIdArray) when it goes or is
// released.
#ifndef ZEV_UPDATES_UPDATE_REF_LIST_H_
#define ZEV_UPDATES_UPDATE_REF_LIST_H_

#include <string>

class UpdateRefList {
 public:
  UpdateRefList() = default;
  ~UpdateRefList() { release(); }
  UpdateRefList(const UpdateRefList&) = delete;
  UpdateRefList& operator=(const UpdateRefList&) = delete;

  // Reads the references (each logged at the trace level). False after an
  // error line when xmlData is not XML, the references cannot be read or no
  // memory can be had; failureAnswer() then says what to answer. A
  // document without references gives the array holding only the null.
  bool build(const std::string& xmlData);
  const char* failureAnswer() const { return failureAnswer_; }

  const char* const* ids() const { return ids_; }

  // Frees the array and its copies now.
  void release();

 private:
  char** ids_ = nullptr;
  int count_ = 0;
  const char* failureAnswer_ = nullptr;
};

#endif  // ZEV_UPDATES_UPDATE_REF_LIST_H_
