# zv_add_library(<name> PREFIX <macro prefix> BUILD_ID <id> DESCRIPTION <text>
#                SOURCES ... [LINKS ...] [JNI_HEADERS] [JAVA_NATIVES])
#
# Declares one of the framework's shared libraries: hidden symbols, one export
# macro (<PREFIX>_EXPORT), the library-information exports generated from the
# templates beside this file, the public headers under include/ and a
# pkg-config file. Libraries carry the project's version in their file name
# and SONAME (libzvSystem.so.3 -> libzvSystem.so.3.0.0); JAVA_NATIVES marks a
# library the virtual machine loads by its plain name, which stays
# unversioned. JNI_HEADERS marks a library whose public headers include jni.h,
# so that hosts building against it get the JDK's headers as well.
function(zv_add_library name)
  cmake_parse_arguments(ARG "JAVA_NATIVES;JNI_HEADERS" "PREFIX;BUILD_ID;DESCRIPTION" "SOURCES;LINKS" ${ARGN})

  set(gen_include "${CMAKE_CURRENT_BINARY_DIR}/include")
  set(ZV_LIB_NAME "${name}")
  set(ZV_EXPORT_MACRO "${ARG_PREFIX}_EXPORT")
  set(ZV_BUILD_ID "${ARG_BUILD_ID}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/export.h.in" "${gen_include}/${name}/export.h" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/libinfo.h.in" "${gen_include}/${name}/libinfo.h" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/libinfo.cpp.in" "${CMAKE_CURRENT_BINARY_DIR}/libinfo.cpp" @ONLY)

  add_library(${name} SHARED ${ARG_SOURCES} "${CMAKE_CURRENT_BINARY_DIR}/libinfo.cpp")
  add_library(zv::${name} ALIAS ${name})
  # What the public headers need of the language, for hosts as well.
  target_compile_features(${name} PUBLIC cxx_std_17)
  if(NOT ARG_JAVA_NATIVES)
    set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  target_include_directories(${name}
    PUBLIC
      "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>"
      "$<BUILD_INTERFACE:${gen_include}>"
      "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>"
    PRIVATE
      "${CMAKE_CURRENT_SOURCE_DIR}/src")
  set(pc_cflags "")
  if(ARG_JNI_HEADERS)
    target_link_libraries(${name} PUBLIC JNI::JNI)
    # jni.h is the JDK's: its place on this machine, not below the prefix.
    foreach(dir IN LISTS JNI_INCLUDE_DIRS)
      string(APPEND pc_cflags " -I${dir}")
    endforeach()
  endif()
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  # Only what is exported and the libraries' own references may resolve here:
  # an undefined symbol is a link error, not a load-time surprise. The fuzz
  # build is the exception: clang puts the sanitizer runtime in the fuzzer
  # executable, so the libraries leave its symbols to be resolved at load.
  if(NOT ZV_FUZZ)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  # Exactly the documented libraries are bound at load, whether or not the
  # library calls into them yet: they are linked privately (nothing comes
  # along transitively) and without --as-needed. Hosts get their headers.
  target_link_options(${name} PRIVATE "LINKER:--no-as-needed")
  foreach(dep IN LISTS ARG_LINKS)
    target_link_libraries(${name} PRIVATE ${dep})
    target_include_directories(${name} INTERFACE
      "$<BUILD_INTERFACE:$<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>>")
  endforeach()
  # Installed libraries find each other wherever the prefix is.
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${name} INSTALL_RPATH "$ORIGIN")

  install(TARGETS ${name} EXPORT zvTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include")
    install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
  install(DIRECTORY "${gen_include}/" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  zv_install_pkg_config(${name} "${ARG_DESCRIPTION}" "${ARG_LINKS}" "${pc_cflags}")
endfunction()

# zv_install_pkg_config(<name> <description> <links> <extra cflags>):
# installs <name>.pc under <libdir>/pkgconfig. Its prefix is found from the
# file's own place, as the CMake package finds its own, so an installed tree
# can be moved; the framework's libraries it links are its private
# requirements.
function(zv_install_pkg_config name description links extra_cflags)
  set(ZV_PC_NAME "${name}")
  set(ZV_PC_DESCRIPTION "${description}")
  set(ZV_PC_EXTRA_CFLAGS "${extra_cflags}")
  set(requires "")
  foreach(dep IN LISTS links)
    if(dep MATCHES "^zv")
      list(APPEND requires "${dep}")
    endif()
  endforeach()
  list(JOIN requires " " ZV_PC_REQUIRES_PRIVATE)
  # From <prefix>/<libdir>/pkgconfig back up to <prefix>.
  file(RELATIVE_PATH ZV_PC_PREFIX_FROM_PCFILEDIR "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" ZV_PC_PREFIX_FROM_PCFILEDIR "${ZV_PC_PREFIX_FROM_PCFILEDIR}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/zv.pc.in" "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endfunction()

# Flags for the project's own code; third-party headers are not affected.
set(ZV_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O3 reports overlapping copies inside std::string's own
  # concatenation and append code that cannot happen; the diagnostic is wrong
  # there and nowhere else useful to us.
  list(APPEND ZV_WARNINGS -Wno-restrict)
endif()
if(ZV_WERROR)
  list(APPEND ZV_WARNINGS -Werror)
endif()
