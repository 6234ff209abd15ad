/*
 * Program entry: runs the shell, then always exits with status 0.
 */
#include "lib/run.h"

int main() {
  velnora::run();
  return 0;
}
