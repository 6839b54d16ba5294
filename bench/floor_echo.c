/* The floor of the reaction benchmark: a program that answers every byte
   on descriptor 3, the caller's line, with one byte, until the line ends. */
#include <unistd.h>

int main(void) {
  char c;
  while (read(3, &c, 1) == 1)
    if (write(3, &c, 1) != 1) return 1;
  return 0;
}
