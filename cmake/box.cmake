# One static library per top folder, made of every source below it.
function(box_library name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A folder whose modules are still to come.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "")
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# Every discovered test of `target` sees BOX_SOURCE_DIR and BOX_BINARY_DIR.
# Set after discovery: a list value handed through gtest_discover_tests'
# PROPERTIES loses all but its first element.
function(box_test_environment target)
  set(f ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  file(WRITE ${f} "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"BOX_SOURCE_DIR=${CMAKE_SOURCE_DIR};BOX_BINARY_DIR=${CMAKE_BINARY_DIR}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${f})
endfunction()

# A test program run inside a private network namespace made by
# tools/netns-run (with --veth when VETH is given): each test gets its own
# namespace, so fixed ports never collide under ctest -j. The runner exits 77
# (skipped) where the kernel refuses user namespaces; the tests themselves
# skip when $BOX_NET_REAL is unset. gtest discovery and every test run go
# through the runner, as the target's CROSSCOMPILING_EMULATOR.
function(box_netns_tests target)
  cmake_parse_arguments(arg "VETH" "" "SOURCES" ${ARGN})
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE box_all GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set(launcher ${CMAKE_SOURCE_DIR}/tools/netns-run)
  if(arg_VETH)
    list(APPEND launcher --veth)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS netns SKIP_RETURN_CODE 77)
  box_test_environment(${target})
endfunction()

# Every tests/<folder>/*_test.cpp goes into <folder>_tests; files named
# *_netns_test.cpp go into <folder>_netns_tests and *_veth_netns_test.cpp into
# <folder>_veth_netns_tests (see box_netns_tests). The end-to-end folder's
# programs run the built ipdecoder.
function(box_test_folder folder)
  file(GLOB plain CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  file(GLOB netns CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_netns_test.cpp)
  file(GLOB veth CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_veth_netns_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  if(netns)
    list(REMOVE_ITEM plain ${netns})
  endif()
  if(veth)
    list(REMOVE_ITEM netns ${veth})
  endif()
  set(targets)
  if(plain)
    add_executable(${folder}_tests ${plain} ${support})
    target_link_libraries(${folder}_tests PRIVATE box_all GTest::gtest_main GTest::gmock)
    target_include_directories(${folder}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    gtest_discover_tests(${folder}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    box_test_environment(${folder}_tests)
    list(APPEND targets ${folder}_tests)
  endif()
  if(netns)
    box_netns_tests(${folder}_netns_tests SOURCES ${netns} ${support})
    list(APPEND targets ${folder}_netns_tests)
  endif()
  if(veth)
    box_netns_tests(${folder}_veth_netns_tests VETH SOURCES ${veth} ${support})
    list(APPEND targets ${folder}_veth_netns_tests)
  endif()
  if(folder STREQUAL "e2e" AND targets)
    foreach(t ${targets})
      add_dependencies(${t} ipdecoder)
    endforeach()
  endif()
endfunction()
