// A module for the on-demand loader's test: one entry that answers a known value.
extern "C" __attribute__((visibility("default"))) int on_demand_test_entry() { return 42; }
