#include "heap_trim.hpp"

#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kavro::qt {

namespace {

void trim_heap_now() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

void trim_heap_soon() {
  // The page's first frames and the answers to its first commands come just after its load.
  static QTimer* timer = [] {
    auto* t = new QTimer;
    t->setSingleShot(true);
    t->setInterval(2000);
    QObject::connect(t, &QTimer::timeout, &trim_heap_now);
    return t;
  }();
  timer->start();
}

void trim_heap_periodically() {
  static QTimer* timer = [] {
    auto* t = new QTimer;
    t->setInterval(30000);
    QObject::connect(t, &QTimer::timeout, &trim_heap_now);
    t->start();
    return t;
  }();
  (void)timer;
}

}  // namespace kavro::qt
