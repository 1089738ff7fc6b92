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

# Where tests find the sources (fixtures) and the built programs.
function(box_test_settings target)
  target_compile_definitions(${target} PRIVATE BOX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             BOX_BINARY_DIR="${CMAKE_BINARY_DIR}"
                             BOX_EMULATOR="${CMAKE_CROSSCOMPILING_EMULATOR}")
  add_dependencies(${target} ipdecoder)
endfunction()

# A test program run inside a private network namespace made by
# tools/netns-run (with --veth when VETH is given), label "netns": each test
# gets its own namespace, so fixed ports never collide under ctest -j. The
# runner exits 77 (skipped) where the kernel refuses user namespaces; the
# tests themselves skip when $BOX_NET_REAL is unset. GoogleTest's discovery
# and every test run go through the runner, the target's
# CROSSCOMPILING_EMULATOR, in a native build as well (a cross build puts its
# emulator after the runner).
function(box_netns_tests target)
  cmake_parse_arguments(arg "VETH" "" "SOURCES" ${ARGN})
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE box_all GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/support)
  set(launcher ${CMAKE_SOURCE_DIR}/tools/netns-run)
  if(arg_VETH)
    list(APPEND launcher --veth)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  box_test_settings(${target})
  # Each runs the box with its peers as several processes: two of ctest's
  # slots, so a parallel run does not starve their streams.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS netns SKIP_RETURN_CODE 77 PROCESSORS 2)
endfunction()

# Every tests/<folder>/*_test.cpp goes into <folder>_tests; files named
# *_netns_test.cpp go into <folder>_netns_tests and *_veth_netns_test.cpp into
# <folder>_veth_netns_tests (see box_netns_tests); *_real_test.cpp (streams
# from real servers as child processes) into <folder>_real_tests, which take
# two of ctest's slots each.
function(box_test_folder folder)
  file(GLOB plain CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  file(GLOB netns CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_netns_test.cpp)
  file(GLOB veth CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_veth_netns_test.cpp)
  file(GLOB real CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_real_test.cpp)
  if(real)
    list(REMOVE_ITEM plain ${real})
  endif()
  if(netns)
    list(REMOVE_ITEM plain ${netns})
  endif()
  if(veth)
    list(REMOVE_ITEM netns ${veth})
  endif()
  foreach(kind IN ITEMS plain real)
    if(NOT ${kind})
      continue()
    endif()
    set(target ${folder}_tests)
    set(slots 1)
    if(kind STREQUAL "real")
      set(target ${folder}_real_tests)
      set(slots 2)
    endif()
    add_executable(${target} ${${kind}})
    target_link_libraries(${target} PRIVATE box_all GTest::gtest_main GTest::gmock)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/support)
    box_test_settings(${target})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES PROCESSORS ${slots})
  endforeach()
  if(netns)
    box_netns_tests(${folder}_netns_tests SOURCES ${netns})
  endif()
  if(veth)
    box_netns_tests(${folder}_veth_netns_tests VETH SOURCES ${veth})
  endif()
endfunction()
