// saver-pack: makes the screen saver's scene module from scene files.
//
//   saver-pack --output MODULE [--type TYPE] [--store] [NAME=]FILE...
//
// Each FILE becomes one resource of TYPE (default VRML) named NAME, or, without
// NAME, the file's name without its extension, upper-cased, blanks as '_'
// (blue_sky.wrl -> BLUE_SKY). Payloads are gzip-compressed unless --store is given
// or the file is gzip already (a .wrz). The module is written to a temporary file
// beside MODULE and renamed over it, so a failed run leaves the old one in place.
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "saver/module.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: saver-pack --output MODULE [--type TYPE] [--store] [NAME=]FILE...\n");
  return 2;
}

bool ReadFile(const std::filesystem::path& path, std::string& bytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > saver::kMaxModuleSize) return false;
  std::ifstream in(path, std::ios::binary);
  bytes.assign(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in && in.gcount() == static_cast<std::streamsize>(bytes.size());
}

bool IsGzip(const std::string& bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

// A gzip stream of `in` with no file name and time 0, so the module is the same
// bytes for the same scenes.
bool Gzip(const std::string& in, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.assign(deflateBound(&z, static_cast<uLong>(in.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

std::string NameFromFile(const std::filesystem::path& file) {
  std::string name = file.stem().string();
  for (char& c : name) c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path output;
  std::string type = saver::kSceneType;
  bool store = false;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--output" && i + 1 < argc) output = argv[++i];
    else if (a == "--type" && i + 1 < argc) type = argv[++i];
    else if (a == "--store") store = true;
    else if (a.rfind("--", 0) == 0) return Usage();
    else inputs.push_back(a);
  }
  if (output.empty() || inputs.empty()) return Usage();

  std::vector<saver::PackedResource> resources;
  for (const std::string& input : inputs) {
    saver::PackedResource r;
    r.type = type;
    std::filesystem::path file = input;
    if (const auto eq = input.find('='); eq != std::string::npos && eq > 0) {
      r.name = input.substr(0, eq);
      file = input.substr(eq + 1);
    } else {
      r.name = NameFromFile(file);
    }
    std::string bytes;
    if (!ReadFile(file, bytes)) {
      std::fprintf(stderr, "saver-pack: %s: cannot be read\n", file.c_str());
      return 1;
    }
    if (IsGzip(bytes)) {
      r.payload = std::move(bytes);
      r.encoding = saver::Encoding::Gzip;
    } else if (store) {
      r.payload = std::move(bytes);
    } else {
      if (!Gzip(bytes, r.payload)) {
        std::fprintf(stderr, "saver-pack: %s: compression failed\n", file.c_str());
        return 1;
      }
      r.encoding = saver::Encoding::Gzip;
    }
    resources.push_back(std::move(r));
  }

  std::string image, error;
  if (!saver::BuildModule(resources, image, &error)) {
    std::fprintf(stderr, "saver-pack: %s\n", error.c_str());
    return 1;
  }
  // What was written must read back as the same resources.
  saver::SceneModule check;
  if (!check.Parse(image, &error) || check.Entries().size() != resources.size()) {
    std::fprintf(stderr, "saver-pack: the module does not read back: %s\n", error.c_str());
    return 1;
  }

  const std::filesystem::path temp = output.string() + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      std::fprintf(stderr, "saver-pack: %s: cannot be written\n", temp.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, output, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    std::fprintf(stderr, "saver-pack: %s: cannot be replaced\n", output.c_str());
    return 1;
  }
  return 0;
}
