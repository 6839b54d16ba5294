// Linked with every object of kit, launcher, door, prune and sysop and with the
// platform interface alone (CMakeLists.txt): a call from one of them into
// a backend (platform/host/, platform/sim/) has nothing to link against,
// and the build fails here.
int main() { return 0; }
