// Replays a fuzz target without libFuzzer, for the test suite: every seed of its corpus, then a
// fixed number of inputs made from the seeds by a seeded generator (bit flips, byte changes,
// insertions, deletions, repeats and splices), so that a run is the same every time.
//
//   fuzz_replay_<target> <corpus folder> <count>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

void run(const Input& in) { LLVMFuzzerTestOneInput(in.data(), in.size()); }

Input mutate(const Input& seed, const Input& other, std::mt19937_64& rng) {
  Input out = seed;
  auto pick = [&rng](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 7) {
      case 0:
        if (!out.empty()) out[pick(out.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!out.empty()) out[pick(out.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 2: {
        static const std::uint8_t interesting[] = {0, 0xff, 0x7f, 0x80, '\n', '\r', '"', '\\', '.', '[', '{', ':', ';', '=', '0'};
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)), interesting[rng() % sizeof interesting]);
        break;
      }
      case 3:
        if (!out.empty()) {
          auto at = pick(out.size());
          auto len = 1 + pick(std::min<std::size_t>(out.size() - at, 64));
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), at + len)));
        }
        break;
      case 4:
        if (!out.empty() && out.size() < 32768) {
          auto at = pick(out.size());
          auto len = 1 + pick(std::min<std::size_t>(out.size() - at, 256));
          Input piece(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + len));
          auto times = 1 + pick(16);
          for (std::size_t t = 0; t < times; ++t) out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
        }
        break;
      case 5:
        if (!other.empty()) {
          auto at = pick(other.size());
          out.resize(pick(out.size() + 1));
          out.insert(out.end(), other.begin() + static_cast<std::ptrdiff_t>(at), other.end());
        }
        break;
      default:
        out.resize(pick(out.size() + 1));
        break;
    }
  }
  if (out.size() > 65536) out.resize(65536);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <corpus folder> <count>\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Input> seeds;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    run(seeds.back());
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", argv[1]);
    return 1;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  std::mt19937_64 rng(0x7461726e75);
  for (long i = 0; i < count; ++i) {
    const Input& seed = seeds[static_cast<std::size_t>(i) % seeds.size()];
    const Input& other = seeds[rng() % seeds.size()];
    run(mutate(seed, other, rng));
  }
  std::printf("%zu seeds and %ld made inputs ran\n", seeds.size(), count);
  return 0;
}
