// A library in the place of a data source that lacks the source's entry point.
extern "C" __attribute__((visibility("default"))) int NotTheSourceEntry() { return 0; }
