#include "kavro/qt/capture_permission.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro::qt {
namespace {

constexpr auto kGranted = QWebEnginePage::PermissionGrantedByUser;
constexpr auto kDenied = QWebEnginePage::PermissionDeniedByUser;

const std::vector<QWebEnginePage::Feature> kCapture = {
    QWebEnginePage::MediaAudioCapture,        QWebEnginePage::MediaVideoCapture,
    QWebEnginePage::MediaAudioVideoCapture,   QWebEnginePage::DesktopVideoCapture,
    QWebEnginePage::DesktopAudioVideoCapture,
};

TEST(CapturePermission, DevicesOnlyForTheApplicationsOwnOrigin) {
  struct Case {
    std::string origin;
    bool own;
  };
  const std::vector<Case> cases = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/chat/1?x=1", true},
      {"APP://LOCALHOST/", true},
      {"app://localhost:8080/", false},
      {"app://localhost.evil.example/", false},
      {"app://127.0.0.1/", false},
      {"app://other/", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:5174/", false},
      {"http://localhost:5174/", false},
      {"https://kavro.example/", false},
      {"file:///", false},
      {"data:text/html,x", false},
      {"about:blank", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const QUrl origin(QString::fromStdString(c.origin));
    for (auto feature : kCapture) {
      EXPECT_EQ(feature_permission(origin, feature), c.own ? kGranted : kDenied)
          << c.origin << " " << feature_name(feature);
    }
  }
}

TEST(CapturePermission, WhatTheApplicationNeverAsksForIsRefusedEvenToItself) {
  for (auto feature :
       {QWebEnginePage::Notifications, QWebEnginePage::Geolocation, QWebEnginePage::MouseLock}) {
    EXPECT_EQ(feature_permission(QUrl("app://localhost/"), feature), kDenied)
        << feature_name(feature);
    EXPECT_EQ(feature_permission(QUrl("https://kavro.example/"), feature), kDenied)
        << feature_name(feature);
  }
}

}  // namespace
}  // namespace kavro::qt
