#include <zvJVLoader/globalrefs.h>

#include "global_reference_manager.h"

// A failed allocation (of the registry or of a key's copy) is a refusal:
// no C++ exception leaves the library.
extern "C" {

bool addGlobalObjectRef(const char* key, jobject value) {
  try {
    return globalReferenceManager().add(key, value);
  } catch (...) {
    return false;
  }
}

jobject getGlobalObjectRef(const char* key) {
  try {
    return globalReferenceManager().get(key);
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
