#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  std::printf("Usage: tarnu [OPTIONS] <COMMAND>\n");
  return argc > 1 ? 2 : 0;
}
