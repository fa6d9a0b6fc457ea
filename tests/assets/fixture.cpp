/*
 * Reads a fixture page file as raw bytes; a missing file records a failure and returns an empty
 * string.
 */
#include <fstream>
#include <iterator>

#include "memory_set.hpp"

namespace zorvin::testing {

std::string fixture_file(const std::string& relative) {
  std::ifstream in(std::string(ZORVIN_FIXTURE_PAGE) + "/" + relative,
                   std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace zorvin::testing
