# Installs the build into a scratch prefix, then builds and runs the host
# program against it twice: through the CMake package, and with a plain
# compiler through pkg-config. Also checks the installed libraries' SONAMEs.
# Run by ctest with -DBUILD_DIR, -DSOURCE_DIR, -DWORK_DIR, -DCXX, -DZV_JAVA.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}")
  endif()
endfunction()
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# The CMake package, by components.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DZV_JAVA=${ZV_JAVA}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/host")

# pkg-config and a plain compiler; the installed libraries are found through
# the run-time search path, as they would be once the linker cache knows them.
file(GLOB pc_dir LIST_DIRECTORIES true "${prefix}/lib*/pkgconfig" "${prefix}/lib/*/pkgconfig")
set(modules zvParser zvLogger zvSystem)
set(defines "")
if(ZV_JAVA)
  list(APPEND modules zvJVParser)
  set(defines -DZV_HOST_WITH_JAVA)
endif()
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
execute_process(COMMAND pkg-config --cflags --libs ${modules}
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config failed for ${modules}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${CXX}" -std=c++17 ${defines} "${SOURCE_DIR}/main.cpp" ${flags} -o "${WORK_DIR}/host_pc")
get_filename_component(libdir "${pc_dir}" DIRECTORY)
set(ENV{LD_LIBRARY_PATH} "${libdir}")
run("${WORK_DIR}/host_pc")

# Versioned SONAMEs for the C++ libraries; the Java natives keep plain names,
# as the virtual machine loads them by those.
set(versioned zvSystem zvLogger zvParser)
set(plain "")
if(ZV_JAVA)
  list(APPEND versioned zvJVLoader)
  list(APPEND plain zvJVParser zvJVMatrix)
endif()
foreach(lib IN LISTS versioned plain)
  if(lib IN_LIST versioned)
    set(file "${libdir}/lib${lib}.so.3.0.0")
    set(soname "lib${lib}.so.3")
    foreach(link "${libdir}/lib${lib}.so" "${libdir}/lib${lib}.so.3")
      if(NOT IS_SYMLINK "${link}")
        message(FATAL_ERROR "${link} is not a link to ${file}")
      endif()
    endforeach()
  else()
    set(file "${libdir}/lib${lib}.so")
    set(soname "lib${lib}.so")
  endif()
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "Library soname: \\[${soname}\\]")
    message(FATAL_ERROR "${file}: SONAME is not ${soname}:\n${dynamic}")
  endif()
endforeach()
