# The Java side of the build: the JDK, the JNI headers, the application's
# package root, the jar of the application classes the natives bind, and
# JUnit 5 tests of the natives run in a real virtual machine.
#
#   zv_java_natives(<target>)
#       compiles <target> against jni.h and zvJavaPackage.h, whose
#       ZV_JAVA_CLASS("utils/matrix/Matrix") names a class for FindClass and
#       whose ZV_JNI_NAME(utils_matrix_Matrix_sort) names a native's symbol,
#       both under the configured package root.
#   zv_add_junit_test(<name> SOURCES <templates under ./java> NATIVES <targets> [CHECK_JNI])
#       one ctest test running every JUnit class of the sources. With
#       CHECK_JNI the virtual machine checks every JNI call (-Xcheck:jni) and
#       a warning of those checks fails the test.
#
# Java sources are templates (*.java.in): @ZV_JAVA_PACKAGE@ stands for the
# package root and they are configured into the build tree under its path.
#
# Without a JDK 17 the three Java libraries are left out (ZV_JAVA is OFF) and
# the C++ libraries build on their own.
find_package(Java 17 COMPONENTS Runtime Development)
# Only jni.h is needed: natives reach the virtual machine through JNIEnv.
find_package(JNI COMPONENTS JVM)
if(NOT Java_FOUND OR NOT JNI_FOUND)
  message(WARNING "No JDK 17 found (java, javac and jni.h): zvJVLoader, zvJVParser and zvJVMatrix "
    "are not built. Install one (Debian: default-jdk-headless) or set JAVA_HOME to build them.")
  set(ZV_JAVA OFF)
  return()
endif()
set(ZV_JAVA ON)
include(UseJava)

set(ZV_JAVA_PACKAGE "zv" CACHE STRING "Package root of the Java application classes the natives bind")
set(java_identifier "[A-Za-z_$][A-Za-z0-9_$]*")
if(NOT ZV_JAVA_PACKAGE MATCHES "^${java_identifier}(\\.${java_identifier})*$")
  message(FATAL_ERROR "ZV_JAVA_PACKAGE is not a Java package name: '${ZV_JAVA_PACKAGE}'")
endif()

string(REPLACE "." "/" ZV_JAVA_PACKAGE_PATH "${ZV_JAVA_PACKAGE}")
# JNI's name mangling of the package part of a native's symbol.
string(REPLACE "_" "_1" ZV_JNI_PACKAGE "${ZV_JAVA_PACKAGE}")
string(REPLACE "$" "_00024" ZV_JNI_PACKAGE "${ZV_JNI_PACKAGE}")
string(REPLACE "." "_" ZV_JNI_PACKAGE "${ZV_JNI_PACKAGE}")

set(ZV_JAVA_GEN_INCLUDE "${PROJECT_BINARY_DIR}/java/include")
configure_file("${CMAKE_CURRENT_LIST_DIR}/zvJavaPackage.h.in" "${ZV_JAVA_GEN_INCLUDE}/zvJavaPackage.h" @ONLY)

# A sanitizer-built library cannot be loaded into a plain virtual machine.
set(ZV_JUNIT OFF)
if(ZV_BUILD_TESTS AND NOT CMAKE_CXX_FLAGS MATCHES "fsanitize")
  find_file(ZV_JUNIT_CONSOLE_JAR junit-platform-console-standalone.jar PATHS /usr/share/java REQUIRED)
  set(ZV_JUNIT ON)
endif()

set(CMAKE_JAVA_COMPILE_FLAGS --release 17 -encoding UTF-8 -Xlint:all)
if(ZV_WERROR)
  list(APPEND CMAKE_JAVA_COMPILE_FLAGS -Werror)
endif()

function(zv_java_natives target)
  target_link_libraries(${target} PRIVATE JNI::JNI)
  target_include_directories(${target} PRIVATE "${ZV_JAVA_GEN_INCLUDE}")
endfunction()

# zv_java_configure(<out var> <template root> <output root> <templates...>):
# configures each template into <output root>/<package path>/<its path below
# the template root, without .in>.
function(zv_java_configure out template_root output_root)
  set(sources "")
  foreach(template IN LISTS ARGN)
    get_filename_component(template "${template}" ABSOLUTE BASE_DIR "${template_root}")
    file(RELATIVE_PATH relative "${template_root}" "${template}")
    string(REGEX REPLACE "\\.in$" "" relative "${relative}")
    set(source "${output_root}/${ZV_JAVA_PACKAGE_PATH}/${relative}")
    configure_file("${template}" "${source}" @ONLY)
    list(APPEND sources "${source}")
  endforeach()
  set(${out} "${sources}" PARENT_SCOPE)
endfunction()

function(zv_add_junit_test name)
  cmake_parse_arguments(ARG "CHECK_JNI" "" "SOURCES;NATIVES" ${ARGN})
  if(NOT ZV_JUNIT)
    return()
  endif()
  zv_java_configure(sources "${CMAKE_CURRENT_SOURCE_DIR}/java"
    "${CMAKE_CURRENT_BINARY_DIR}/${name}_src" ${ARG_SOURCES})
  add_jar(${name} SOURCES ${sources} INCLUDE_JARS zvJava "${ZV_JUNIT_CONSOLE_JAR}")
  add_dependencies(${name} ${ARG_NATIVES})
  set(library_path "")
  foreach(native IN LISTS ARG_NATIVES)
    list(APPEND library_path "$<TARGET_FILE_DIR:${native}>")
  endforeach()
  string(JOIN ":" library_path ${library_path})
  set(check_jni "")
  if(ARG_CHECK_JNI)
    set(check_jni -Xcheck:jni)
  endif()
  get_target_property(app_jar zvJava JAR_FILE)
  get_target_property(test_jar ${name} JAR_FILE)
  # The class path is the launcher's own, so that a test can start a child
  # virtual machine with the same classes (System property java.class.path).
  add_test(NAME ${name}
    COMMAND "${Java_JAVA_EXECUTABLE}" ${check_jni} "-Djava.library.path=${library_path}"
      -cp "${ZV_JUNIT_CONSOLE_JAR}:${app_jar}:${test_jar}"
      org.junit.platform.console.ConsoleLauncher
      --disable-banner --disable-ansi-colors --fail-if-no-tests --details=tree
      "--scan-classpath=${test_jar}")
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(ARG_CHECK_JNI)
    set_tests_properties(${name} PROPERTIES
      FAIL_REGULAR_EXPRESSION "WARNING in native method|WARNING: JNI local refs|FATAL ERROR in native method")
  endif()
endfunction()
