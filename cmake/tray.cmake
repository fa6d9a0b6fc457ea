# Setup hook, window handlers, the GTK tray icon and X11 global shortcut, and
# the in-memory platform the unit tests run on.
#
# Targets for other areas:
#   zorvin_setup     setup_app, toggle_main_window and the handlers (src/lib)
#   zorvin_gtk_tray  gtk::TrayRegistry (menu items, tray icons as a
#                    StatusNotifierItem or over XEmbed), gtk::make_menu,
#                    gtk::make_x11_global_shortcuts, gtk::session_bus
#   zorvin_fake      the in-memory platform (src/platform/fake)

add_library(zorvin_setup STATIC
  src/lib/setup_app.cpp
  src/lib/handlers.cpp)
target_include_directories(zorvin_setup PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zorvin_setup PUBLIC nlohmann_json::nlohmann_json)

# The tray icon speaks both protocols: StatusNotifierItem over the session
# bus (GDBus, the menu through libdbusmenu-glib) and XEmbed (GtkStatusIcon).
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
pkg_check_modules(TRAY_GIO REQUIRED IMPORTED_TARGET gio-2.0)

add_library(zorvin_gtk_tray STATIC
  src/platform/gtk/tray.cpp
  src/platform/gtk/status_notifier.cpp
  src/platform/gtk/session_bus.cpp
  src/platform/gtk/xembed_icon.cpp
  src/platform/gtk/hotkey.cpp)
target_include_directories(zorvin_gtk_tray PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zorvin_gtk_tray
  PUBLIC nlohmann_json::nlohmann_json PkgConfig::GTK3 PkgConfig::X11
         PkgConfig::TRAY_GIO PkgConfig::DBUSMENU Threads::Threads)

add_library(zorvin_fake STATIC
  src/platform/fake/fake_window.cpp
  src/platform/fake/fake_tray.cpp
  src/platform/fake/fake_shortcuts.cpp
  src/platform/fake/fake_app.cpp
  src/platform/fake/fake_backend.cpp)
target_include_directories(zorvin_fake PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zorvin_fake PUBLIC nlohmann_json::nlohmann_json)

include(GoogleTest)

add_executable(tray_unit_tests
  tests/tray/setup_app_test.cpp
  tests/tray/handlers_test.cpp
  tests/tray/fake_platform_test.cpp)
target_link_libraries(tray_unit_tests
  PRIVATE zorvin_setup zorvin_fake GTest::gtest_main)
gtest_discover_tests(tray_unit_tests TEST_PREFIX "tray." DISCOVERY_TIMEOUT 30)

# ---- end to end: the real program under Xvfb (targets of cmake/host.cmake,
# which are defined once the whole top-level file has been read)
function(zorvin_tray_e2e)
  if(NOT TARGET zorvin OR NOT TARGET zorvin_e2e_harness)
    message(WARNING "tray: zorvin or the e2e harness is missing; "
                    "tray.e2e is left out")
    return()
  endif()
  # Holds Ctrl+Shift+A as another program would.
  add_executable(hotkey_holder tests/e2e/hotkey_holder.cpp)
  target_link_libraries(hotkey_holder PRIVATE PkgConfig::X11)

  add_library(zorvin_tray_driver STATIC
    tests/e2e/tray_driver.cpp
    tests/e2e/tray_bus.cpp)
  target_link_libraries(zorvin_tray_driver PUBLIC zorvin_e2e_harness PkgConfig::TRAY_GIO)

  add_executable(tray_e2e_tests tests/e2e/tray_e2e.cpp)
  target_link_libraries(tray_e2e_tests
    PRIVATE zorvin_tray_driver GTest::gtest_main)
  target_compile_definitions(tray_e2e_tests PRIVATE
    ZORVIN_EXE="$<TARGET_FILE:zorvin>"
    HOTKEY_HOLDER_EXE="$<TARGET_FILE:hotkey_holder>")
  add_dependencies(tray_e2e_tests zorvin hotkey_holder)
  # One process: the tests share one display, each with its own folders.
  add_test(NAME tray.e2e COMMAND tray_e2e_tests --gtest_brief=1)
  set_tests_properties(tray.e2e PROPERTIES TIMEOUT 600)

  # The StatusNotifierItem path: the XFCE panel, and a private bus on which
  # the test plays the watcher.
  add_executable(tray_sni_e2e_tests tests/e2e/tray_sni_e2e.cpp)
  target_link_libraries(tray_sni_e2e_tests
    PRIVATE zorvin_tray_driver GTest::gtest_main)
  target_compile_definitions(tray_sni_e2e_tests PRIVATE
    ZORVIN_EXE="$<TARGET_FILE:zorvin>")
  add_dependencies(tray_sni_e2e_tests zorvin)
  add_test(NAME tray.sni_e2e COMMAND tray_sni_e2e_tests --gtest_brief=1)
  set_tests_properties(tray.sni_e2e PROPERTIES TIMEOUT 600)

  # The bridge under a flood of page messages, and the display lost while the
  # session bus has stopped answering.
  add_executable(host_stress_e2e_tests
    tests/e2e/stalled_bus_e2e_test.cpp
    tests/e2e/page_flood_e2e_test.cpp
    tests/e2e/page_flood.cpp
    tests/e2e/mock_http.cpp)
  target_link_libraries(host_stress_e2e_tests
    PRIVATE zorvin_tray_driver GTest::gtest_main)
  target_compile_definitions(host_stress_e2e_tests PRIVATE
    ZORVIN_EXE="$<TARGET_FILE:zorvin>")
  add_dependencies(host_stress_e2e_tests zorvin)
  add_test(NAME host.stress_e2e COMMAND host_stress_e2e_tests --gtest_brief=1)
  set_tests_properties(host.stress_e2e PROPERTIES TIMEOUT 600)

  # scripts/bench.d/bridge-flood
  add_executable(bridge_flood_bench bench/bridge_flood.cpp tests/e2e/page_flood.cpp
                                    tests/e2e/mock_http.cpp)
  target_link_libraries(bridge_flood_bench PRIVATE zorvin_tray_driver)
  target_compile_definitions(bridge_flood_bench PRIVATE ZORVIN_EXE="$<TARGET_FILE:zorvin>")
  add_dependencies(bridge_flood_bench zorvin)

  # scripts/bench.d/tray-memory
  add_executable(tray_memory_bench bench/tray_memory.cpp)
  target_link_libraries(tray_memory_bench PRIVATE zorvin_tray_driver)
  target_compile_definitions(tray_memory_bench PRIVATE
    ZORVIN_EXE="$<TARGET_FILE:zorvin>"
    ZORVIN_PAGE_DIR="${ZORVIN_PAGE_DIR}")
  add_dependencies(tray_memory_bench zorvin)

  # scripts/bench.d/host-toggles
  add_executable(tray_toggles_bench tests/e2e/tray_toggles_bench.cpp)
  target_link_libraries(tray_toggles_bench PRIVATE zorvin_tray_driver)
  target_compile_definitions(tray_toggles_bench PRIVATE
    ZORVIN_EXE="$<TARGET_FILE:zorvin>")
  add_dependencies(tray_toggles_bench zorvin)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zorvin_tray_e2e)
