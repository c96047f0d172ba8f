// The process-wide registry of Java references, shared by every library that
// links zvJVLoader. Keys are texts compared byte by byte as unsigned values
// (case-sensitive); the registry keeps its own copy of each key.
//
// Nothing is locked: all insertions belong in JNI_OnLoad, after which the
// registry is only read and lookups may run on any thread.
#pragma once

#include <jni.h>

#include <zvJVLoader/export.h>

extern "C" {

// Stores `value` exactly as given (the caller passes a global reference,
// which the registry never checks, duplicates or deletes; null is stored
// like any other). False for a null or empty key and for a key already
// present, whose first value stays.
ZV_JVLOADER_EXPORT bool addGlobalObjectRef(const char* key, jobject value);

// The value stored under `key`, or null when there is none.
ZV_JVLOADER_EXPORT jobject getGlobalObjectRef(const char* key);

}  // extern "C"
