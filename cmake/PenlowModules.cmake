# A library or suite compiles as a few unity sources instead of one per file:
# its files include the same heavy headers (Qt, QCoro, GoogleTest, the fake
# services), which then are parsed and instantiated once per batch; this more
# than halves the build. Files therefore give their file-local names a
# meaning of their own (two files may not both define a file-local
# `separator`). A file-local type handed to a template of a shared header (a
# coroutine's frame, say) is normal, so GCC's warning about it, which takes a
# file the unity source includes for a header, is off.
function(penlow_compile_in_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Each folder of src/core is one module: a static library named penlow_<folder>
# built from every .cpp in that folder. Modules name the modules they use, so a
# test suite links only what it needs.
function(penlow_add_core_module name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    message(FATAL_ERROR "penlow_add_core_module(${name}): ${CMAKE_CURRENT_SOURCE_DIR} has no .cpp")
  endif()
  add_library(penlow_${name} STATIC ${sources} ${headers})
  penlow_compile_in_batches(penlow_${name})
  target_include_directories(penlow_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src/core)
  foreach(dep IN LISTS ARG_DEPENDS)
    target_link_libraries(penlow_${name} PUBLIC penlow_${dep})
  endforeach()
  target_link_libraries(penlow_${name} PUBLIC Qt6::Core QCoro6::Core ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY PENLOW_CORE_MODULES penlow_${name})
endfunction()

# Each folder of tests/ with test sources is one GoogleTest executable,
# penlow_tests_<name>, discovered by CTest when the tests run (inside the
# services that scripts/test starts). LOCKS names the shared services (pulse,
# keyring, notifications, display, ...) its tests read or change.
function(penlow_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES;LOCKS" ${ARGN})
  if("RESOURCE_LOCK" IN_LIST ARG_PROPERTIES)
    message(FATAL_ERROR "penlow_add_test_suite(${name}): a RESOURCE_LOCK among the PROPERTIES "
                        "holds only its first lock; name the locks in LOCKS")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(penlow_tests_${name} ${sources})
  penlow_compile_in_batches(penlow_tests_${name})
  target_link_libraries(penlow_tests_${name} PRIVATE penlow_test_main ${ARG_LIBS})
  gtest_discover_tests(penlow_tests_${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    TEST_PREFIX "${name}."
    PROPERTIES ${ARG_PROPERTIES})
  if(ARG_LOCKS)
    # gtest_discover_tests flattens a list-valued property (only the first
    # lock would hold), so the locks are set by a CTest script of our own
    # that runs after the discovery, on the list of tests it leaves behind.
    set(locks_script ${CMAKE_CURRENT_BINARY_DIR}/penlow_tests_${name}_locks.cmake)
    file(GENERATE OUTPUT ${locks_script} CONTENT
      "foreach(test IN LISTS penlow_tests_${name}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"${ARG_LOCKS}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${locks_script})
  endif()
endfunction()
