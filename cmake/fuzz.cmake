# libFuzzer targets (clang). Each fuzzer is built twice: <name> with ASan and
# UBSan, which `make fuzz` runs, and <name>_cov with clang's source coverage,
# which replays the corpus afterwards so that the run can say what it reached.
#
# zorvin_add_fuzzer(<name> SOURCES <files...> [LIBRARIES <libs...>]
#                   [DEPENDS <targets...>])

if(ZORVIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZORVIN_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_custom_target(fuzz_targets)
endif()

function(zorvin_fuzz_flavour target flags)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LIBRARIES;DEPENDS")
  add_executable(${target} ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  # clang 14 with libstdc++ 12 has no <expected>: the compat header first.
  target_compile_options(${target} PRIVATE
    -include ${CMAKE_SOURCE_DIR}/src/platform/expected_compat.hpp ${flags})
  target_link_options(${target} PRIVATE ${flags})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  add_dependencies(fuzz_targets ${target})
endfunction()

function(zorvin_add_fuzzer name)
  zorvin_fuzz_flavour(${name}
    "-fsanitize=fuzzer,address,undefined;-fno-sanitize-recover=undefined" ${ARGN})
  zorvin_fuzz_flavour(${name}_cov
    "-fsanitize=fuzzer;-fprofile-instr-generate;-fcoverage-mapping" ${ARGN})
endfunction()
