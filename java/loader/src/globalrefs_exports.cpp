#include <zvJVLoader/globalrefs.h>

#include "global_reference_manager.h"

extern "C" {

bool addGlobalObjectRef(const char* key, jobject value) { return globalReferenceManager().add(key, value); }

jobject getGlobalObjectRef(const char* key) { return globalReferenceManager().get(key); }

}  // extern "C"
