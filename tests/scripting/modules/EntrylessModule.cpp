// A well-formed shared object without the registration entry point.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 7; }
