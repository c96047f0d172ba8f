// Names of the application's Java types under the configured package root,
// as FindClass takes them, as JNI descriptors, and as registry keys.
#pragma once

#include <zvJavaPackage.h>

#define ZV_CREATOR_PATH ZV_JAVA_CLASS("utils/serialize/ICmdCreator")
#define ZV_COMMAND_PATH ZV_JAVA_CLASS("utils/serialize/ICommand")
#define ZV_PROPERTY_PATH ZV_JAVA_CLASS("utils/serialize/IProperty")
#define ZV_PROPERTY_TYPE_PATH ZV_JAVA_CLASS("utils/serialize/IProperty$TYPE")

#define ZV_CREATOR_DESC "L" ZV_CREATOR_PATH ";"
#define ZV_COMMAND_DESC "L" ZV_COMMAND_PATH ";"
#define ZV_PROPERTY_DESC "L" ZV_PROPERTY_PATH ";"
#define ZV_PROPERTY_TYPE_DESC "L" ZV_PROPERTY_TYPE_PATH ";"

// Registry key of the object in ICmdCreator.singleton.
#define ZV_SINGLETON_KEY ZV_CREATOR_PATH "::singleton"
