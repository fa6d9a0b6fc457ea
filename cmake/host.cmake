# The desktop host: the platform layer (command bridge, GTK/WebKitGTK backend,
# POSIX helpers), run_app and the page commands, the two executables, and
# their unit, end-to-end, fuzz and benchmark programs.
#
# Targets:
#   zorvin, zorvin-testflavour   the program with the shipped / test-flavour
#                                asset set
#   zorvin_commands              handle_invoke, open_url, open_app (src/lib)
#   zorvin_bridge                page-call delivery, platform command groups,
#                                store plugin, bridge script (toolkit-free)
#   zorvin_gtk                   the GTK 3 + WebKitGTK backend
#   zorvin_e2e_harness           Xvfb/openbox/trayer, host processes, Xlib
#                                queries, xdotool input, screenshots
#   host_unit_tests, host_e2e_tests, host_startup_bench, invoke_fuzz

pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)

set(ZORVIN_SRC ${CMAKE_SOURCE_DIR}/src)

# ---- toolkit-free pieces
add_library(zorvin_text STATIC src/platform/gtk/text.cpp)
target_include_directories(zorvin_text PUBLIC ${ZORVIN_SRC})
target_link_libraries(zorvin_text PUBLIC PkgConfig::GIO nlohmann_json::nlohmann_json)

add_library(zorvin_posix STATIC
  src/platform/posix/environment.cpp
  src/platform/posix/heap.cpp
  src/platform/posix/os_error.cpp
  src/platform/posix/program.cpp
  src/platform/posix/random.cpp)
target_include_directories(zorvin_posix PUBLIC ${ZORVIN_SRC})
target_link_libraries(zorvin_posix PUBLIC nlohmann_json::nlohmann_json Threads::Threads)

add_library(zorvin_commands STATIC
  src/lib/commands.cpp
  src/lib/key_commands.cpp
  src/lib/context_thread.cpp)
target_include_directories(zorvin_commands PUBLIC ${ZORVIN_SRC})
target_link_libraries(zorvin_commands PUBLIC zorvin_text zorvin_posix)

# The rest links against targets of the other areas (cmake/assets.cmake,
# cmake/tray.cmake, included after this file); it is defined once the whole
# top-level file has been read.
function(zorvin_host_targets)
if(NOT TARGET zorvin_core)
  message(WARNING "host: zorvin_core is not defined; the bridge, the "
                  "backend and the executables are left out")
  return()
endif()

add_library(zorvin_bridge STATIC
  src/platform/bridge/delivery.cpp
  src/platform/bridge/store.cpp
  src/platform/bridge/script.cpp)
target_include_directories(zorvin_bridge PUBLIC ${ZORVIN_SRC})
target_link_libraries(zorvin_bridge PUBLIC zorvin_core zorvin_posix nlohmann_json::nlohmann_json)

# ---- the desktop backend
if(TARGET zorvin_gtk_tray)
  add_library(zorvin_gtk STATIC
    src/platform/gtk/backend.cpp
    src/platform/gtk/window.cpp
    src/platform/gtk/page_view.cpp
    src/platform/gtk/scheme.cpp
    src/platform/gtk/keyring.cpp)
  target_include_directories(zorvin_gtk PUBLIC ${ZORVIN_SRC})
  target_link_libraries(zorvin_gtk
    PUBLIC zorvin_bridge zorvin_posix zorvin_text zorvin_gtk_tray zorvin_core
           PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::X11 PkgConfig::SECRET)

  # run_app.cpp is compiled into each executable so that the asset set it
  # names is resolved from that executable's own library.
  foreach(pair "zorvin:zorvin_shipped_assets" "zorvin-testflavour:zorvin_testflavour_assets")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 assets)
    if(TARGET ${assets})
      add_executable(${name} src/main.cpp src/run_app_desktop.cpp src/lib/run_app.cpp)
      target_link_libraries(${name} PRIVATE zorvin_gtk zorvin_commands zorvin_setup
                                            ${assets} zorvin_core)
      if(name STREQUAL "zorvin-testflavour")
        target_compile_definitions(${name} PRIVATE ZORVIN_TEST_FLAVOUR=1)
      endif()
    endif()
  endforeach()
endif()

include(GoogleTest)

# A stand-in for a started program that reports what it inherited.
add_executable(inherited_state tests/host/inherited_state.cpp)

# ---- unit tests on the in-memory platform
if(TARGET zorvin_fake AND TARGET zorvin_setup)
  add_executable(host_unit_tests
    src/lib/run_app.cpp
    tests/host/test_asset_set.cpp
    tests/host/commands_test.cpp
    tests/host/key_commands_test.cpp
    tests/host/program_test.cpp
    tests/host/text_test.cpp
    tests/host/delivery_test.cpp
    tests/host/store_test.cpp
    tests/host/run_app_test.cpp)
  target_link_libraries(host_unit_tests
    PRIVATE zorvin_commands zorvin_bridge zorvin_setup zorvin_fake zorvin_core
            GTest::gtest_main GTest::gmock)
  target_include_directories(host_unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(host_unit_tests PRIVATE
    INHERITED_STATE_EXE="$<TARGET_FILE:inherited_state>")
  add_dependencies(host_unit_tests inherited_state)
  gtest_discover_tests(host_unit_tests TEST_PREFIX "host." DISCOVERY_TIMEOUT 30)
endif()

# ---- end to end: the real executables under Xvfb
add_library(zorvin_e2e_harness STATIC tests/e2e/harness.cpp)
target_include_directories(zorvin_e2e_harness PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(zorvin_e2e_harness
  PUBLIC PkgConfig::X11 GTest::gtest nlohmann_json::nlohmann_json Threads::Threads)
# Queries and responses are written with designated initializers.
target_compile_options(zorvin_e2e_harness PUBLIC -Wno-missing-field-initializers)

# The page view's rules on a real WebKitGTK view, driven in-process.
if(TARGET zorvin_gtk)
  add_executable(page_view_tests tests/host/page_view_test.cpp tests/e2e/mock_http.cpp)
  target_link_libraries(page_view_tests PRIVATE zorvin_gtk zorvin_e2e_harness GTest::gtest_main)
  add_test(NAME host.page_view COMMAND page_view_tests --gtest_brief=1)
  set_tests_properties(host.page_view PROPERTIES TIMEOUT 300)

  # A long conversation in the built page, in the program's own page view.
  add_executable(long_conversation_tests tests/host/long_conversation_test.cpp tests/e2e/mock_http.cpp)
  target_link_libraries(long_conversation_tests PRIVATE zorvin_gtk zorvin_e2e_harness GTest::gtest_main)
  target_compile_definitions(long_conversation_tests PRIVATE ZORVIN_PAGE_DIR="${ZORVIN_PAGE_DIR}")
  add_test(NAME host.long_conversation COMMAND long_conversation_tests --gtest_brief=1)
  set_tests_properties(host.long_conversation PROPERTIES TIMEOUT 600)
endif()

# Offers a file or a link to drag, as a file manager or a browser would.
add_executable(drag_source tests/e2e/drag_source.cpp)
target_link_libraries(drag_source PRIVATE PkgConfig::GTK3)

if(TARGET zorvin AND TARGET zorvin-testflavour)
  add_executable(host_e2e_tests
    tests/e2e/mock_http.cpp
    tests/e2e/window_test.cpp
    tests/e2e/commands_e2e_test.cpp
    tests/e2e/chat_e2e_test.cpp
    tests/e2e/keys_e2e_test.cpp
    tests/e2e/page_view_e2e_test.cpp)
  # The tray driver (cmake/tray.cmake) quits through the tray menu; OpenSSL
  # tries to open stored keys the way someone with the data folder would.
  target_link_libraries(host_e2e_tests PRIVATE zorvin_e2e_harness zorvin_tray_driver
                                               OpenSSL::Crypto GTest::gtest_main)
  target_compile_definitions(host_e2e_tests PRIVATE
    ZORVIN_EXE="$<TARGET_FILE:zorvin>"
    ZORVIN_TESTFLAVOUR_EXE="$<TARGET_FILE:zorvin-testflavour>"
    DRAG_SOURCE_EXE="$<TARGET_FILE:drag_source>"
    INHERITED_STATE_EXE="$<TARGET_FILE:inherited_state>")
  add_dependencies(host_e2e_tests zorvin zorvin-testflavour drag_source inherited_state)
  # One process: the tests share one display, each with its own folders.
  add_test(NAME host.e2e COMMAND host_e2e_tests --gtest_brief=1)
  set_tests_properties(host.e2e PROPERTIES TIMEOUT 600)

  add_executable(host_startup_bench bench/host_startup.cpp)
  target_link_libraries(host_startup_bench PRIVATE zorvin_e2e_harness)
  target_compile_definitions(host_startup_bench PRIVATE
    ZORVIN_EXE="$<TARGET_FILE:zorvin>"
    ZORVIN_PAGE_DIR="${ZORVIN_PAGE_DIR}")
endif()

# ---- fuzzing: argument reading and dispatch (clang, ASan + UBSan)
if(ZORVIN_FUZZ)
  # Everything the fuzzer reaches is compiled in with it; the access list is
  # a small one of the fuzzer's own, so the generated tables are not needed.
  zorvin_add_fuzzer(invoke_fuzz
    SOURCES fuzz/invoke_fuzz.cpp
            src/lib/commands.cpp
            src/lib/key_commands.cpp
            src/platform/bridge/delivery.cpp
            src/platform/bridge/store.cpp
            src/platform/gtk/text.cpp
            src/access/access_control.cpp
            src/access/pattern.cpp
    LIBRARIES PkgConfig::GIO nlohmann_json::nlohmann_json)
endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zorvin_host_targets)
