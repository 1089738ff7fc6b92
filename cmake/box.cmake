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

# Every tests/<folder>/*_test.cpp goes into <folder>_tests; files named
# *_netns_test.cpp go into <folder>_netns_tests, which run inside a private
# network namespace (tools/netns-run) and carry the label "netns".
function(box_test_folder folder)
  file(GLOB plain CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  file(GLOB netns CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_netns_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  if(netns)
    list(REMOVE_ITEM plain ${netns})
  endif()
  if(plain)
    add_executable(${folder}_tests ${plain} ${support})
    target_link_libraries(${folder}_tests PRIVATE box_all GTest::gtest_main GTest::gmock)
    target_include_directories(${folder}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/support)
    box_test_settings(${folder}_tests)
    gtest_discover_tests(${folder}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
  if(netns)
    add_executable(${folder}_netns_tests ${netns} ${support})
    target_link_libraries(${folder}_netns_tests PRIVATE box_all GTest::gtest_main GTest::gmock)
    target_include_directories(${folder}_netns_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/support)
    set(launcher ${CMAKE_SOURCE_DIR}/tools/netns-run)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      list(APPEND launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    set_target_properties(${folder}_netns_tests PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    box_test_settings(${folder}_netns_tests)
    gtest_discover_tests(${folder}_netns_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS netns SKIP_RETURN_CODE 77)
  endif()
endfunction()
