// Build tool: compiles the program's pictures into a table of byte arrays.
// Usage: kv_blob_gen [--include HEADER] [--namespace NAME] OUTPUT FILE...;
// each file's name begins with its resource id and a "-" ("415-splash.bmp").
// HEADER declares the table's BitmapResource in namespace NAME (the
// client's by default).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/resgen/resgen_options.h"
#include "platform/pathutil.h"

int main(int argc, char** argv) {
  std::string header = "client/res/resbitmaps.h";
  std::string space = "kv_res";
  const int first = ReadTableOptions(argc, argv, &header, &space);
  if (argc - first < 1) {
    std::fprintf(stderr, "usage: %s [--include HEADER] [--namespace NAME] OUTPUT FILE...\n",
                 argv[0]);
    return 2;
  }
  std::ostringstream out;
  out << "// Generated from the program's picture files; do not edit.\n"
      << "#include \"" << header << "\"\n\n"
      << "namespace " << space << " {\nnamespace {\n";
  std::vector<unsigned long> ids;
  for (int i = first + 1; i < argc; ++i) {
    std::string path = argv[i];
    std::string base = BaseName(path);
    char* end = nullptr;
    unsigned long id = std::strtoul(base.c_str(), &end, 10);
    if (end == base.c_str() || *end != '-' || id > 65535) {
      std::fprintf(stderr, "%s: the name must begin with the resource id and \"-\"\n",
                   path.c_str());
      return 1;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
      return 1;
    }
    out << "const unsigned char kData" << ids.size() << "[] = {";
    for (size_t n = 0; n < bytes.size(); ++n) {
      if (n > 0) out << ",";
      if (n % 24 == 0) out << "\n    ";
      out << int(bytes[n]);
    }
    out << "};\n";
    ids.push_back(id);
  }
  out << "}  // namespace\n\nconst BitmapResource kBitmaps[] = {\n";
  for (size_t n = 0; n < ids.size(); ++n)
    out << "    {" << ids[n] << ", kData" << n << ", sizeof kData" << n << "},\n";
  out << "    {0, nullptr, 0},\n};\n\n}  // namespace " << space << "\n";
  std::string output = argv[first];
  std::ofstream file(output + ".tmp", std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) return 1;
  file.close();
  return std::rename((output + ".tmp").c_str(), output.c_str()) == 0 ? 0 : 1;
}
