/* The floor of the start-up benchmark: a program that writes one byte to
   descriptor 3, the caller's line, and ends. */
#include <unistd.h>

int main(void) { return write(3, "x", 1) == 1 ? 0 : 1; }
