// Conversion of commands and properties between zvParser and the Java
// application's utils/serialize types. They work once JNI_OnLoad of
// zvJVParser has run; before that every conversion gives null.
//
// Native results are new objects owned by the caller; Java results are local
// references of the caller's frame. When a Java method called on the way
// throws, the conversion stops and gives null, leaving the exception pending
// for the Java caller. A failed allocation gives null too; no C++ exception
// leaves these functions.
//
// Native text is UTF-8 and Java text UTF-16. Bytes that are not UTF-8 reach
// Java as U+FFFD, one for each maximal ill-formed part, and the text after
// them is kept; C0 80 and surrogate halves written as three bytes each (the
// modified UTF-8 of earlier versions) read as U+0000 and as the pair's
// character. Java text is written as standard UTF-8, except U+0000, which
// becomes C0 80 since native strings end at a NUL byte.
#pragma once

#include <jni.h>

#include <zvJVParser/export.h>
#include <zvParser/command.h>
#include <zvParser/property.h>

extern "C" {

// The native copy of a Java IProperty; null for a null property, a null type
// or name, a kind outside the ten, or a value that is not of its kind's
// class (an Integer for STRING, an int[] for VDOUBLE). A null single value
// gives 0, "" or false; a null array value gives an empty array.
ZV_JVPARSER_EXPORT IProperty* zvConvertPropertyFromJava(JNIEnv* env, jobject property);

// The Java property the application's ICmdCreator.singleton makes from
// `property`; null for a kind outside the ten.
ZV_JVPARSER_EXPORT jobject zvConvertPropertyToJava(JNIEnv* env, const IProperty* property);

// The native tree of a Java ICommand, properties and sub-commands in Java
// order. Properties that convert to null and null sub-commands are left out.
// Null when a property's value is not of its kind's class, an element of
// getProperties is no IProperty, or the tree nests deeper than the command
// formats allow (1000 levels, the root included), as a tree that contains
// itself does.
ZV_JVPARSER_EXPORT ICommand* zvConvertCommandFromJava(JNIEnv* env, jobject command);

// The Java tree of `command`, made by ICmdCreator.singleton: each command's
// properties first, then its sub-commands, both in native order. With a
// parent the new command is made through the creator's three-argument
// newCommand, which attaches it.
ZV_JVPARSER_EXPORT jobject zvConvertCommandToJava(JNIEnv* env, const ICommand* command, jobject parent);

}  // extern "C"
