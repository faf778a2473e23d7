/*
 * Pins the built-in configuration value by value, so that a changed title, size or endpoint is
 * noticed, and checks that the thread helper used to build it grants the stack and carries
 * exceptions back.
 */
#include "app_context.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <exception>

#include "big_stack_thread.hpp"

namespace kavro::shell {
namespace {

TEST(AppContext, BuiltInValues) {
  auto ctx = build_app_context(nullptr, nullptr);
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "KAVRO");
  EXPECT_EQ(c.version, "0.10.0");
  EXPECT_EQ(c.identifier.size(), 27u);
  EXPECT_FALSE(c.csp.has_value());
  EXPECT_EQ(c.dev_url, "http://localhost:5174");
  EXPECT_EQ(c.bundle_icons.size(), 5u);

  // ASSERT ends the test here on a wrong count, before the element is accessed.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "KAVRO");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 750);
  EXPECT_EQ(w.min_width, 400);
  EXPECT_EQ(w.min_height, 500);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable && w.decorated && w.visible && !w.always_on_top && !w.skip_taskbar);

  ASSERT_EQ(c.plugins.size(), 2u);
  EXPECT_EQ(c.plugins.at("sql"), Json::parse(R"({"preload":["sqlite:app.db"]})"));
  const Json& updater = c.plugins.at("updater");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.ends_with("/api/v1/pc/update.json"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);

  EXPECT_EQ(ctx.package.name, "KAVRO");
  EXPECT_EQ(ctx.package.authors, "KAVRO");
  EXPECT_EQ(ctx.package.description, "KAVRO desktop client");
  EXPECT_EQ(ctx.package.package_name, "kavronet-desktop");
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 4096u);
}

TEST(BigStackThread, RunsWithTheRequestedStackAndHandsBackExceptions) {
  // Written on the other thread and read only after the join, so it needs no lock.
  std::size_t seen = 0;
  std::exception_ptr thrown;
  auto r = run_on_thread_and_join(
      "kavro-context", 8u << 20,
      [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen);
        pthread_attr_destroy(&attr);
      },
      thrown);
  ASSERT_TRUE(r.ok());
  // At least 8 * 1048576 = 8388608 bytes; the system may grant more.
  EXPECT_GE(seen, 8u << 20);
  EXPECT_FALSE(thrown);

  r = run_on_thread_and_join(
      "kavro-context", 8u << 20, [] { throw std::runtime_error("boom"); }, thrown);
  // The result tells only whether the thread ran. What the body threw arrives in the exception
  // pointer, so a caller has to check both, as run() does.
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(thrown);
}

}  // namespace
}  // namespace kavro::shell
