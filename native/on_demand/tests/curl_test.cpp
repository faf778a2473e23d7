/*
 * Checks load_curl with the system's libcurl and with a soname that does not exist, including that
 * a repeated call gives the first answer again. The working case sets up a handle but performs no
 * transfer, so it needs no server.
 */
#include "kavro/on_demand/curl.hpp"

#include <gtest/gtest.h>

#include "kavro/on_demand/on_demand.hpp"

namespace kavro::on_demand {
namespace {

TEST(LoadCurl, OpensTheSystemLibraryOnceAndItWorks) {
  const LoadedCurl first = load_curl();
  ASSERT_NE(first.api, nullptr) << first.error;
  EXPECT_EQ(load_curl().api, first.api);
  CURL* easy = first.api->easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(first.api->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
  first.api->easy_cleanup(easy);
  EXPECT_STREQ(first.api->easy_strerror(CURLE_OK), "No error");
}

TEST(LoadCurl, AMissingLibraryIsReportedOnceAndStaysMissing) {
  int reports = 0;
  set_failure_reporter([&](const std::string&) { ++reports; });
  const LoadedCurl missing = load_curl("libkavro-no-curl.so.4");
  EXPECT_EQ(missing.api, nullptr);
  EXPECT_NE(missing.error.find("libkavro-no-curl.so.4 could not be opened"), std::string::npos);
  // Answered without a second report, so the count below stays at 1.
  EXPECT_EQ(load_curl("libkavro-no-curl.so.4").error, missing.error);
  EXPECT_EQ(reports, 1);
  // The reporter holds a reference to the local counter, so it must go before the test returns.
  set_failure_reporter({});
}

}  // namespace
}  // namespace kavro::on_demand
