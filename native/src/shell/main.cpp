#include "kavro/assets/asset_source.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  // Before anything allocates: the allocator keeps the asset requests' buffers.
  kavro::assets::keep_freed_buffers();
  kavro::shell::run(argc, argv);
}
