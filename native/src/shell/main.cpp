#include "run.hpp"

int main(int argc, char** argv) { kavro::shell::run(argc, argv); }
