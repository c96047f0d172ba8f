// Everything zvJVParser exports to native code; the Java natives of
// PreParser and JNI_OnLoad are reached by the virtual machine only.
#pragma once

#include <zvJVParser/convert.h>
#include <zvJVParser/libinfo.h>
