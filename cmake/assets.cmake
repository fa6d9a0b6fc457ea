# Built-in configuration, access control and asset set.
#
# Targets:
#   zorvin_core               assets runtime, access control, application context
#   zorvin_shipped_assets     the asset set of ${ZORVIN_PAGE_DIR}
#   zorvin_testflavour_assets the same over ${ZORVIN_TEST_PAGE_DIR} (only when
#                             that folder exists at configure time)
# Both asset sets define zorvin::assets::shipped_asset_set(); link one of them.

set(ZORVIN_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
get_filename_component(ZORVIN_ASSETS_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# ---------------------------------------------------------------- generators

# config/*.json -> constant tables (checked; a wrong figure fails the build).
add_executable(zorvin_configgen
  ${ZORVIN_ASSETS_ROOT}/tools/configgen/main.cpp
  ${ZORVIN_ASSETS_ROOT}/src/context/version.cpp
  ${ZORVIN_ASSETS_ROOT}/src/url/url.cpp)
target_include_directories(zorvin_configgen PRIVATE
  ${ZORVIN_ASSETS_ROOT}/src ${ZORVIN_ASSETS_ROOT}/tools/common)
target_link_libraries(zorvin_configgen PRIVATE nlohmann_json::nlohmann_json)

set(ZORVIN_CONFIG_SOURCES
  "${ZORVIN_GENERATED_DIR}/config/app_config.gen.cpp"
  "${ZORVIN_GENERATED_DIR}/config/access_tables.gen.cpp")
add_custom_command(
  OUTPUT ${ZORVIN_CONFIG_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${ZORVIN_GENERATED_DIR}/config"
  COMMAND zorvin_configgen
          --app "${ZORVIN_ASSETS_ROOT}/config/app.json"
          --access "${ZORVIN_ASSETS_ROOT}/config/access.json"
          --out-app "${ZORVIN_GENERATED_DIR}/config/app_config.gen.cpp"
          --out-access "${ZORVIN_GENERATED_DIR}/config/access_tables.gen.cpp"
  DEPENDS zorvin_configgen
          "${ZORVIN_ASSETS_ROOT}/config/app.json"
          "${ZORVIN_ASSETS_ROOT}/config/access.json"
  COMMENT "Compiling the built-in configuration and access control"
  VERBATIM)

# A page's static export -> Brotli streams + perfect hash -> C++ source. The
# generator shares the hash with the runtime by compiling the same files.
set(ZORVIN_ASSET_HASH_SOURCES ${ZORVIN_ASSETS_ROOT}/src/assets/siphash.cpp ${ZORVIN_ASSETS_ROOT}/src/assets/asset_table.cpp)
add_executable(zorvin_assetgen
  ${ZORVIN_ASSETS_ROOT}/tools/assetgen/main.cpp
  ${ZORVIN_ASSETS_ROOT}/tools/assetgen/asset_set_builder.cpp
  ${ZORVIN_ASSET_HASH_SOURCES})
target_include_directories(zorvin_assetgen PRIVATE
  ${ZORVIN_ASSETS_ROOT}/src ${ZORVIN_ASSETS_ROOT}/tools/assetgen
  ${ZORVIN_ASSETS_ROOT}/tools/common)
target_link_libraries(zorvin_assetgen PRIVATE
  PkgConfig::BROTLI OpenSSL::Crypto Threads::Threads)

# zorvin_asset_set(<target> <page folder> <qualified function name>)
# Regenerates whenever a file of the folder changes, appears or goes away (the
# file list is globbed with CONFIGURE_DEPENDS, so a changed list reconfigures
# and rewrites the stamp).
function(zorvin_asset_set target page_dir function)
  set(out "${ZORVIN_GENERATED_DIR}/${target}")
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS "${page_dir}/*")
  # The stamp changes (and so reruns the generator) when the list itself
  # changes: a deleted file leaves no dependency behind to notice it.
  string(SHA256 listing "${page_files}")
  file(CONFIGURE OUTPUT "${out}/files.stamp" CONTENT "${listing}\n")
  add_custom_command(
    OUTPUT "${out}/asset_set.cpp" "${out}/streams.bin"
    COMMAND zorvin_assetgen
            --page-dir "${page_dir}"
            --out-cpp "${out}/asset_set.cpp"
            --out-blob "${out}/streams.bin"
            --function "${function}"
            --symbol "${target}_streams"
    DEPENDS zorvin_assetgen ${page_files} "${out}/files.stamp"
    COMMENT "Generating the asset set ${target} from ${page_dir}"
    VERBATIM)
  # Anything else compiling the source depends on this target, so the
  # generator never runs twice at once.
  add_custom_target(${target}_generate
    DEPENDS "${out}/asset_set.cpp" "${out}/streams.bin")
  add_library(${target} STATIC "${out}/asset_set.cpp")
  add_dependencies(${target} ${target}_generate)
  target_link_libraries(${target} PUBLIC zorvin_core)
  set_property(TARGET ${target} PROPERTY ZORVIN_ASSET_SOURCE "${out}/asset_set.cpp")
endfunction()

# ------------------------------------------------------------------- runtime

set(ZORVIN_CORE_RUNTIME_SOURCES
  ${ZORVIN_ASSET_HASH_SOURCES}
  ${ZORVIN_ASSETS_ROOT}/src/assets/asset_provider.cpp
  ${ZORVIN_ASSETS_ROOT}/src/assets/media_type.cpp
  ${ZORVIN_ASSETS_ROOT}/src/assets/serve.cpp)
add_library(zorvin_core STATIC
  ${ZORVIN_CORE_RUNTIME_SOURCES}
  ${ZORVIN_ASSETS_ROOT}/src/access/pattern.cpp
  ${ZORVIN_ASSETS_ROOT}/src/access/access_control.cpp
  ${ZORVIN_ASSETS_ROOT}/src/context/version.cpp
  ${ZORVIN_ASSETS_ROOT}/src/url/url.cpp
  ${ZORVIN_ASSETS_ROOT}/src/context/app_context.cpp
  ${ZORVIN_ASSETS_ROOT}/src/context/window_icon_pixels.cpp
  ${ZORVIN_CONFIG_SOURCES})
target_include_directories(zorvin_core PUBLIC ${ZORVIN_ASSETS_ROOT}/src)
target_link_libraries(zorvin_core PUBLIC
  PkgConfig::BROTLI nlohmann_json::nlohmann_json)

# ---------------------------------------------------------------- asset sets

if(NOT EXISTS "${ZORVIN_PAGE_DIR}/index.html")
  message(WARNING "ZORVIN_PAGE_DIR (${ZORVIN_PAGE_DIR}) has no index.html: "
                  "build the page first (npm run build in web/); the build "
                  "fails until it exists.")
endif()
zorvin_asset_set(zorvin_shipped_assets "${ZORVIN_PAGE_DIR}"
                 zorvin::assets::shipped_asset_set)

if(EXISTS "${ZORVIN_TEST_PAGE_DIR}/")
  zorvin_asset_set(zorvin_testflavour_assets "${ZORVIN_TEST_PAGE_DIR}"
                   zorvin::assets::shipped_asset_set)
endif()

# --------------------------------------------------------------------- tests

zorvin_asset_set(zorvin_fixture_assets "${ZORVIN_ASSETS_ROOT}/tests/assets/fixture-page"
                 zorvin::testing::fixture_asset_set)

add_library(zorvin_assetgen_lib STATIC ${ZORVIN_ASSETS_ROOT}/tools/assetgen/asset_set_builder.cpp)
target_include_directories(zorvin_assetgen_lib
  PUBLIC ${ZORVIN_ASSETS_ROOT}/tools/assetgen
  PRIVATE ${ZORVIN_ASSETS_ROOT}/tools/common)
target_link_libraries(zorvin_assetgen_lib PUBLIC
  zorvin_core OpenSSL::Crypto Threads::Threads)

include(GoogleTest)
add_executable(zorvin_assets_tests
  ${ZORVIN_ASSETS_ROOT}/tests/assets/fixture.cpp
  ${ZORVIN_ASSETS_ROOT}/tests/assets/hash_test.cpp
  ${ZORVIN_ASSETS_ROOT}/tests/assets/provider_test.cpp
  ${ZORVIN_ASSETS_ROOT}/tests/assets/serve_test.cpp
  ${ZORVIN_ASSETS_ROOT}/tests/assets/generator_test.cpp
  ${ZORVIN_ASSETS_ROOT}/tests/assets/access_test.cpp
  ${ZORVIN_ASSETS_ROOT}/tests/assets/context_test.cpp)
target_link_libraries(zorvin_assets_tests PRIVATE
  zorvin_fixture_assets zorvin_shipped_assets zorvin_assetgen_lib
  GTest::gtest_main)
target_compile_definitions(zorvin_assets_tests PRIVATE
  ZORVIN_ASSETGEN="$<TARGET_FILE:zorvin_assetgen>"
  ZORVIN_FIXTURE_PAGE="${ZORVIN_ASSETS_ROOT}/tests/assets/fixture-page")
gtest_discover_tests(zorvin_assets_tests TEST_PREFIX "assets." DISCOVERY_TIMEOUT 30)

# ----------------------------------------------------------------- benchmark

if(benchmark_FOUND)
  add_executable(zorvin_assets_bench ${ZORVIN_ASSETS_ROOT}/bench/assets_bench.cpp)
  target_link_libraries(zorvin_assets_bench PRIVATE
    zorvin_shipped_assets benchmark::benchmark)
  set_target_properties(zorvin_assets_bench PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()

# ------------------------------------------------------------------- fuzzing

if(ZORVIN_FUZZ)
  # The serving path over the fixture set, built from sources rather than
  # zorvin_core so that everything the fuzzer reaches is instrumented.
  get_property(fixture_source TARGET zorvin_fixture_assets PROPERTY ZORVIN_ASSET_SOURCE)
  zorvin_add_fuzzer(serve_fuzz
    SOURCES ${ZORVIN_ASSETS_ROOT}/fuzz/serve_fuzz.cpp ${ZORVIN_CORE_RUNTIME_SOURCES}
            "${fixture_source}"
    LIBRARIES PkgConfig::BROTLI
    DEPENDS zorvin_fixture_assets_generate)
endif()
