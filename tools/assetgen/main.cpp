// zorvin_assetgen: turns a page's static export into the constant asset set.
//
//   zorvin_assetgen --page-dir DIR --out-cpp FILE --out-blob FILE
//                   --function NS::NAME --symbol SYMBOL [--quality 0..11]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "asset_set_builder.hpp"

namespace fs = std::filesystem;

namespace {

// Prints the message with the tool's prefix on stderr and returns 1, so every error path can end
// main with a single return.
int fail(const std::string& message) {
  std::fprintf(stderr, "zorvin_assetgen: error: %s\n", message.c_str());
  return 1;
}

// Writes beside the target and renames, so an interrupted run never leaves a
// half-written file that looks up to date.
bool write_file(const fs::path& path, std::string_view bytes) {
  // The temporary sits beside the target, on the same filesystem, so the rename that follows moves
  // it into place in one step.
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked before the block closes the stream, so a failed write returns false and the target
    // is never renamed over.
    if (!out) return false;
  }
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing; on failure the .tmp
  // file stays behind.
  fs::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  // Each flag must start with "--" and be followed by a value, which is taken as is even if it
  // also starts with "--"; a repeated flag keeps its last value, and unknown flags are accepted.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!a.starts_with("--") || i + 1 >= argc)
      return fail("bad argument '" + std::string(a) + "'");
    args[std::string(a.substr(2))] = argv[++i];
  }
  for (const char* required :
       {"page-dir", "out-cpp", "out-blob", "function", "symbol"})
    if (!args.contains(required))
      return fail(std::string("missing --") + required);

  zorvin::assetgen::EmitOptions options;
  options.function = args["function"];
  options.symbol = args["symbol"];
  // Made absolute because the generated source includes the blob from this path.
  options.blob_path = fs::absolute(args["out-blob"]).string();
  if (args.contains("quality")) {
    // atoi gives 0 for text that is not a number, which passes the 0..11 check.
    options.quality = std::atoi(args["quality"].c_str());
    if (options.quality < 0 || options.quality > 11)
      return fail("--quality must be 0..11");
  }

  std::string error;
  auto files = zorvin::assetgen::read_page_folder(args["page-dir"], &error);
  if (!files) return fail(error);
  auto set = zorvin::assetgen::generate_asset_set(*files, options, &error);
  if (!set) return fail(error);

  // These overloads throw on failure instead of returning false.
  fs::create_directories(fs::absolute(args["out-cpp"]).parent_path());
  fs::create_directories(fs::absolute(args["out-blob"]).parent_path());
  const std::string_view blob(reinterpret_cast<const char*>(set->blob.data()),
                              set->blob.size());
  // The blob is written before the source, so a source file that includes it is only written once
  // the blob is already in place.
  if (!write_file(args["out-blob"], blob))
    return fail("cannot write " + args["out-blob"]);
  if (!write_file(args["out-cpp"], set->cpp))
    return fail("cannot write " + args["out-cpp"]);
  // Streams can be fewer than files, since the blob holds each distinct stream once.
  std::printf("zorvin_assetgen: %zu files, %zu streams, %zu bytes compressed\n",
              set->records, set->streams, set->blob.size());
  return 0;
}
